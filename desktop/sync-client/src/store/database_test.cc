/*
 * Tests Database against a real file in a temporary directory: a fixture opens it with the store's
 * flags and makes table t. The tests check numbered parameter binding, typed column reads that
 * refuse other storage classes, errors that carry SQLite's text, Transaction rollback unless
 * committed, and a second writer that is refused once its busy wait runs out.
 */
#include "sync-client/src/store/database.h"

#include <gtest/gtest.h>

#include <sqlite3.h>

#include "sync-client/src/store/statement.h"
#include "sync-client/src/store/transaction.h"
#include "testing/temp_dir.h"

namespace quenzil::store {
namespace {

class DatabaseTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A 5000 ms busy wait; open is the only way to get a Database, so db_ is an optional filled
    // here.
    auto db = Database::open(dir_.file("t.db").string(), Database::kStoreOpenFlags, 5000);
    ASSERT_TRUE(db) << db.error().message();
    db_.emplace(std::move(*db));
    ASSERT_TRUE(db_->exec("CREATE TABLE t (k TEXT PRIMARY KEY, n INTEGER, v ANY);"));
  }
  // Counts rows of t; -1 means the count could not be read.
  int64_t count() {
    auto query = db_->prepare("SELECT COUNT(*) FROM t");
    EXPECT_TRUE(query && query->step().value_or(false));
    return query->column_int64(0).value_or(-1);
  }

  testkit::TempDir dir_;
  std::optional<Database> db_;
};

TEST_F(DatabaseTest, NumberedParametersRoundTrip) {
  // The parameters run opposite to the column order, so ?1 fills k and ?3 fills v.
  auto insert = db_->prepare("INSERT INTO t (v, n, k) VALUES (?3, ?2, ?1)");
  ASSERT_TRUE(insert);
  ASSERT_TRUE(insert->bind(1, std::string_view("key")));
  ASSERT_TRUE(insert->bind(2, int64_t{-7}));
  // An empty optional binds NULL, which column_optional_text reads back as nullopt.
  ASSERT_TRUE(insert->bind(3, std::optional<std::string>()));
  ASSERT_TRUE(insert->run());

  auto query = db_->prepare("SELECT k, n, v FROM t");
  ASSERT_TRUE(query);
  ASSERT_EQ(query->step(), true);
  EXPECT_EQ(query->column_text(0).value(), "key");
  EXPECT_EQ(query->column_int64(1).value(), -7);
  EXPECT_EQ(query->column_optional_text(2).value(), std::nullopt);
  EXPECT_EQ(query->step(), false);
}

TEST_F(DatabaseTest, ColumnReadsRefuseOtherStorageClasses) {
  // One batch puts values of the wrong storage class into n and v: text and a blob in row a, a
  // real and an integer in row b, NULLs in row c.
  ASSERT_TRUE(db_->exec("INSERT INTO t VALUES ('a', 'text in n', x'00ff');"
                        "INSERT INTO t VALUES ('b', 1.5, 42);"
                        "INSERT INTO t VALUES ('c', NULL, NULL);"));
  auto query = db_->prepare("SELECT n, v FROM t ORDER BY k");
  ASSERT_TRUE(query);

  ASSERT_EQ(query->step(), true);  // a
  // The message names the column index and name, what it holds and what was asked for.
  EXPECT_EQ(query->column_int64(0).error().message(), "column 0 (n) holds text, expected integer");
  EXPECT_EQ(query->column_text(1).error().message(), "column 1 (v) holds blob, expected text");

  ASSERT_EQ(query->step(), true);  // b
  EXPECT_EQ(query->column_int64(0).error().message(), "column 0 (n) holds real, expected integer");
  EXPECT_EQ(query->column_optional_text(1).error().message(),
            "column 1 (v) holds integer, expected text");

  ASSERT_EQ(query->step(), true);  // c
  EXPECT_EQ(query->column_int64(0).error().message(), "column 0 (n) holds null, expected integer");
  // The optional read accepts NULL where column_int64 refuses it.
  EXPECT_EQ(query->column_optional_int64(0).value(), std::nullopt);
  EXPECT_EQ(query->column_text(1).error().message(), "column 1 (v) holds null, expected text");
}

TEST_F(DatabaseTest, ErrorsCarrySqliteText) {
  EXPECT_EQ(db_->prepare("SELECT nope FROM t").error().message(), "no such column: nope");
  ASSERT_TRUE(db_->run("INSERT INTO t (k) VALUES ('x')"));
  // The specific constraint text comes through because the failing code matches the connection's
  // extended code.
  EXPECT_EQ(db_->run("INSERT INTO t (k) VALUES ('x')").error().message(),
            "UNIQUE constraint failed: t.k");
  // exec stops at the bad statement and reports SQLite's parse error for it.
  EXPECT_EQ(db_->exec("INSERT INTO t (k) VALUES ('y'); BOGUS;").error().message(),
            "near \"BOGUS\": syntax error");
}

TEST_F(DatabaseTest, TransactionRollsBackUnlessCommitted) {
  {
    // The transaction object ends without commit at the closing brace, and the insert is rolled
    // back.
    auto transaction = Transaction::begin(*db_);
    ASSERT_TRUE(transaction);
    ASSERT_TRUE(db_->run("INSERT INTO t (k) VALUES ('dropped')"));
    EXPECT_FALSE(db_->autocommit());
  }
  EXPECT_TRUE(db_->autocommit());
  EXPECT_EQ(count(), 0);

  {
    auto transaction = Transaction::begin(*db_);
    ASSERT_TRUE(transaction);
    ASSERT_TRUE(db_->run("INSERT INTO t (k) VALUES ('kept')"));
    ASSERT_TRUE(transaction->commit());
  }
  EXPECT_EQ(count(), 1);
}

TEST_F(DatabaseTest, SecondWriterWaitsThenReportsBusy) {
  // A second connection holding the write lock makes BEGIN IMMEDIATE fail
  // once the busy wait runs out, with the extended code's text.
  auto other = Database::open(dir_.file("t.db").string(), Database::kStoreOpenFlags, 0);
  ASSERT_TRUE(other);
  // The other connection takes the write lock and keeps it until the ROLLBACK at the end.
  ASSERT_TRUE(other->exec("BEGIN IMMEDIATE"));
  // A 1 ms busy wait, so BEGIN IMMEDIATE gives up almost at once.
  auto quick = Database::open(dir_.file("t.db").string(), Database::kStoreOpenFlags, 1);
  ASSERT_TRUE(quick);
  auto transaction = Transaction::begin(*quick);
  ASSERT_FALSE(transaction);
  EXPECT_EQ(transaction.error().message(), "database is locked");
  // The failed begin leaves no transaction open on the quick connection.
  EXPECT_TRUE(quick->autocommit());
  ASSERT_TRUE(other->exec("ROLLBACK"));
}

}  // namespace
}  // namespace quenzil::store
