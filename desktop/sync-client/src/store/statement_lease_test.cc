/*
 * Checks leases from Database::prepare_cached on a WAL table: a failed run leaves no binding for
 * the next lease, a lease dropped mid-query keeps no read open, a text already lent gets a
 * separate statement with its own cursor, and closing or replacing a connection finalizes its
 * cached statements so the log goes away.
 */
#include "sync-client/src/store/statement_lease.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>

#include "sync-client/src/store/database.h"
#include "testing/temp_dir.h"

namespace quenzil::store {
namespace {

constexpr std::string_view kInsert = "INSERT INTO t (k, n) VALUES (?1, ?2)";
constexpr std::string_view kKeys = "SELECT k FROM t ORDER BY k";

Database open_wal(const std::filesystem::path& file) {
  auto db = Database::open(file.string(), Database::kStoreOpenFlags, 5000);
  EXPECT_TRUE(db) << db.error().message();
  EXPECT_TRUE(db->exec("PRAGMA journal_mode = WAL; CREATE TABLE IF NOT EXISTS t"
                       " (k TEXT PRIMARY KEY, n INTEGER);"));
  return std::move(*db);
}

class StatementLeaseTest : public ::testing::Test {
 protected:
  void SetUp() override { db_.emplace(open_wal(dir_.file("t.db"))); }

  base::Status insert(std::string_view key, std::optional<int64_t> n) {
    // The lease ends at every return, QZ_TRY's early ones included, which resets the cached
    // statement.
    QZ_TRY(StatementLease statement, db_->prepare_cached(kInsert));
    QZ_TRY_VOID(statement->bind(1, key));
    // With n absent ?2 is left unbound, so it is null only if the last lease cleared it.
    if (n) QZ_TRY_VOID(statement->bind(2, *n));
    return statement->run();
  }
  std::optional<int64_t> n_of(std::string_view key) {
    auto query = db_->prepare("SELECT n FROM t WHERE k = ?1");
    EXPECT_TRUE(query && query->bind(1, key) && query->step().value_or(false));
    // An error reads as -1, told apart from a stored null.
    return query->column_optional_int64(0).value_or(-1);
  }

  testkit::TempDir dir_;
  std::optional<Database> db_;
};

TEST_F(StatementLeaseTest, AStatementThatFailedRunsCleanOnItsNextLease) {
  ASSERT_TRUE(insert("a", 1));
  auto repeated = insert("a", 2);
  ASSERT_FALSE(repeated);
  EXPECT_EQ(repeated.error().message(), "UNIQUE constraint failed: t.k");
  // The same compiled statement again, with the earlier binding of ?2 gone.
  ASSERT_TRUE(insert("b", std::nullopt));
  EXPECT_EQ(n_of("a"), 1);
  EXPECT_EQ(n_of("b"), std::nullopt);
}

TEST_F(StatementLeaseTest, EndingALeaseMidQueryLeavesNoReadOpen) {
  ASSERT_TRUE(insert("a", 1));
  {
    auto keys = db_->prepare_cached(kKeys);
    ASSERT_TRUE(keys);
    // One step opens a read; the lease then ends at the brace with the query half done.
    ASSERT_EQ((*keys)->step(), true);
  }
  // A read left open would pin this connection to the file as it was.
  Database other = open_wal(dir_.file("t.db"));
  ASSERT_TRUE(other.run("INSERT INTO t (k) VALUES ('b')"));
  auto count = db_->prepare("SELECT COUNT(*) FROM t");
  ASSERT_TRUE(count && count->step().value_or(false));
  // Two rows, "a" and the other connection's "b", are seen only if db_ kept no old read.
  EXPECT_EQ(count->column_int64(0).value_or(-1), 2);
}

TEST_F(StatementLeaseTest, ATextAlreadyLentGetsAStatementOfItsOwn) {
  ASSERT_TRUE(insert("a", 1));
  ASSERT_TRUE(insert("b", 2));
  auto outer = db_->prepare_cached(kKeys);
  ASSERT_TRUE(outer);
  ASSERT_EQ((*outer)->step(), true);
  EXPECT_EQ((*outer)->column_text(0).value_or(""), "a");
  {
    // The cached statement is still lent to outer, so this lease gets a new one that starts at the
    // first row.
    auto inner = db_->prepare_cached(kKeys);
    ASSERT_TRUE(inner);
    ASSERT_EQ((*inner)->step(), true);
    EXPECT_EQ((*inner)->column_text(0).value_or(""), "a");
  }
  ASSERT_EQ((*outer)->step(), true);
  EXPECT_EQ((*outer)->column_text(0).value_or(""), "b");
  StatementLease moved = std::move(*outer);
  // The move carries the lent flag along; with only two rows, the third step ends the query.
  EXPECT_EQ(moved->step(), false);
}

TEST_F(StatementLeaseTest, ClosingAConnectionFinalizesItsCachedStatements) {
  // The last connection to a WAL file removes the log as it really closes;
  // a statement left unfinalized would keep it open.
  const std::filesystem::path wal = dir_.file("t.db-wal");
  ASSERT_TRUE(insert("a", 1));
  ASSERT_TRUE(db_->prepare_cached(kKeys));
  ASSERT_TRUE(std::filesystem::exists(wal));
  db_.reset();
  EXPECT_FALSE(std::filesystem::exists(wal));

  db_.emplace(open_wal(dir_.file("t.db")));
  ASSERT_TRUE(insert("b", 2));
  *db_ = open_wal(dir_.file("other.db"));
  EXPECT_FALSE(std::filesystem::exists(wal));
  ASSERT_TRUE(insert("c", 3));  // the cache now belongs to the other file
  EXPECT_EQ(n_of("c"), 3);
}

}  // namespace
}  // namespace quenzil::store
