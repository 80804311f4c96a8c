// How a queued upload's content is kept: as bytes in a table of its own
// beside the change's row, read back without a second copy, kept when the
// change moves to the failed list and untouched by the bookkeeping of an
// attempt, given back to the file system once the change is gone; rows and
// files of older versions still load.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "store/pending_mutation_json.h"
#include "store/schema.h"
#include "store/snapshot_load.h"
#include "store/snapshot_save.h"
#include "testing/store/store_test_fixture.h"

namespace quenzil::store {
namespace {

using ::testing::ElementsAre;

constexpr const char* kOldFormUpload =
    R"({"Upload":{"upload":{"item_id":null,"parent_item_id":"p","name":"old.txt",)"
    R"("expected_base_revision":null,"mime_type":""},"bytes":[104,105,0,255],"chunk_size":4}})";

int64_t pragma(Database& db, const char* sql) {
  auto query = db.prepare(sql);
  EXPECT_TRUE(query && query->step().value_or(false));
  return query ? query->column_int64(0).value_or(-1) : -1;
}

QueuedUpload upload_of(std::vector<uint8_t> bytes) {
  return QueuedUpload{.upload = {std::nullopt, "parent", "big.bin", std::nullopt, ""},
                      .bytes = std::move(bytes),
                      .chunk_size = 524'288};
}

class UploadContentTest : public ::testing::Test {
 protected:
  LocalSyncState load_ok(const SyncStore& store) {
    auto loaded = load_snapshot(store);
    EXPECT_TRUE(loaded) << format_error_chain(loaded.error());
    EXPECT_TRUE(loaded && loaded->unreadable_mutations.empty());
    return loaded ? std::move(loaded->state) : LocalSyncState{};
  }
  uint64_t file_size() const { return std::filesystem::file_size(dir_.file("sync_state.db")); }
  testkit::TempDir dir_;
};

TEST_F(UploadContentTest, ContentIsStoredAsBytesBesideATextWithoutIt) {
  SyncStore store = testkit::open_test_store(dir_);
  LocalSyncState state;
  state.pending_mutations.push_back(testkit::pending_record("m", upload_of({'h', 'i', 0, 255})));
  state.failed_mutations.push_back(testkit::failed_record("f", FailureKind::Terminal, "refused"));
  state.failed_mutations.back().mutation = upload_of({});
  ASSERT_TRUE(save_snapshot(store, state));
  {
    auto session = store.lock();
    const std::string text =
        R"('{"Upload":{"upload":{"item_id":null,"parent_item_id":"parent","name":"big.bin",)"
        R"("expected_base_revision":null,"mime_type":""},"chunk_size":524288}}')";
    EXPECT_THAT(testkit::dump_query(session.db(), "SELECT mutation_json FROM pending_mutations"
                                                  " UNION ALL SELECT mutation_json FROM failed_mutations"),
                ElementsAre(text, text));
    EXPECT_THAT(testkit::dump_query(session.db(), "SELECT mutation_id, typeof(content), hex(content)"
                                                  " FROM queued_content ORDER BY mutation_id"),
                ElementsAre("'f' 'blob' ''", "'m' 'blob' '686900FF'"));
  }
  EXPECT_EQ(load_ok(testkit::inspect_test_store(dir_)), state);
}

TEST_F(UploadContentTest, AnAttemptOrAGivingUpLeavesTheContentAsItIsAndAGoneChangeTakesItAlong) {
  SyncStore store = testkit::open_test_store(dir_);
  LocalSyncState state;
  state.pending_mutations.push_back(testkit::pending_record("m", upload_of({1, 2, 3})));
  ASSERT_TRUE(save_snapshot(store, state));
  const auto content_row = [&] {
    auto session = store.lock();
    return testkit::dump_query(session.db(), "SELECT rowid, hex(content) FROM queued_content");
  };
  const auto stored = content_row();
  ASSERT_EQ(stored.size(), 1u);

  // An attempt: only the queue row's bookkeeping changes.
  state.pending_mutations[0].attempt_count = 1;
  state.pending_mutations[0].last_error = "unavailable";
  ASSERT_TRUE(save_snapshot(store, state));
  EXPECT_EQ(content_row(), stored);

  // Given up: the change moves to the failed list with its content.
  FailedMutationRecord failed;
  failed.mutation_id = "m";
  failed.mutation = state.pending_mutations[0].mutation;
  failed.message = "refused";
  state.pending_mutations.clear();
  state.failed_mutations.push_back(failed);
  ASSERT_TRUE(save_snapshot(store, state));
  EXPECT_EQ(content_row(), stored);
  EXPECT_EQ(load_ok(testkit::inspect_test_store(dir_)), state);

  state.failed_mutations.clear();
  ASSERT_TRUE(save_snapshot(store, state));
  EXPECT_TRUE(content_row().empty());
}

TEST_F(UploadContentTest, AnOlderRowWithItsBytesInTheTextLoadsAndIsRewrittenAsBytes) {
  SyncStore store = testkit::open_test_store(dir_);
  testkit::exec_sql(store, (std::string("INSERT INTO pending_mutations (mutation_id, queued_at_ms,"
                                        " mutation_json) VALUES ('old', 1, '") +
                            kOldFormUpload + "');")
                               .c_str());
  LocalSyncState state = load_ok(store);
  ASSERT_EQ(state.pending_mutations.size(), 1u);
  const auto& upload = std::get<QueuedUpload>(state.pending_mutations[0].mutation);
  EXPECT_EQ(upload.bytes, UploadBytes({'h', 'i', 0, 255}));
  EXPECT_EQ(upload.upload.name, "old.txt");

  // Nothing changed in memory, but the next save writes the row in the new form.
  ASSERT_TRUE(save_snapshot(store, state));
  auto session = store.lock();
  EXPECT_THAT(testkit::dump_query(session.db(), "SELECT hex(content), instr(mutation_json, 'bytes')"
                                                " FROM pending_mutations JOIN queued_content USING (mutation_id)"),
              ElementsAre("'686900FF' 0"));
}

TEST_F(UploadContentTest, AVersion5FileGainsTheContentTableAndGivesSpaceBack) {
  {
    auto raw = Database::open(dir_.file("sync_state.db").string(), Database::kStoreOpenFlags,
                              kBusyTimeoutMs);
    ASSERT_TRUE(raw);
    ASSERT_TRUE(raw->exec("PRAGMA journal_mode = WAL;"
                          "CREATE TABLE schema_version (version INTEGER PRIMARY KEY);"));
    for (const MigrationStep& step : migration_steps().first(5)) {
      ASSERT_TRUE(raw->exec(step.batch));
      ASSERT_TRUE(raw->run(step.version_statement));
    }
    ASSERT_TRUE(raw->exec((std::string("INSERT INTO pending_mutations (mutation_id, queued_at_ms,"
                                       " mutation_json) VALUES ('old', 1, '") +
                           kOldFormUpload + "');")
                              .c_str()));
    ASSERT_EQ(pragma(*raw, "PRAGMA auto_vacuum"), 0);
  }
  SyncStore store = testkit::open_test_store(dir_);
  {
    auto session = store.lock();
    EXPECT_EQ(pragma(session.db(), "SELECT MAX(version) FROM schema_version"), kSchemaVersion);
    EXPECT_EQ(pragma(session.db(), "PRAGMA auto_vacuum"), 2);  // incremental
  }
  const LocalSyncState state = load_ok(store);
  ASSERT_EQ(state.pending_mutations.size(), 1u);
  EXPECT_EQ(std::get<QueuedUpload>(state.pending_mutations[0].mutation).bytes,
            UploadBytes({'h', 'i', 0, 255}));
}

TEST_F(UploadContentTest, AnUploadThatLeavesTheQueueGivesItsPagesBack) {
  SyncStore store = testkit::open_test_store(dir_);
  LocalSyncState state;
  testkit::put(state, testkit::item("i", "a.txt"));
  ASSERT_TRUE(save_snapshot(store, state));
  const int64_t pages_before = pragma(store.lock().db(), "PRAGMA page_count");

  std::vector<uint8_t> content(8 << 20);
  for (size_t i = 0; i < content.size(); ++i) content[i] = static_cast<uint8_t>(i * 131);
  state.pending_mutations.push_back(testkit::pending_record("big", upload_of(content)));
  ASSERT_TRUE(save_snapshot(store, state));
  {
    auto session = store.lock();
    const int64_t page_size = pragma(session.db(), "PRAGMA page_size");
    // The bytes themselves, not a text of numbers four times their size.
    EXPECT_LT(pragma(session.db(), "PRAGMA page_count") * page_size, 9 << 20);
  }
  EXPECT_EQ(std::get<QueuedUpload>(load_ok(testkit::inspect_test_store(dir_)).pending_mutations[0].mutation)
                .bytes,
            UploadBytes(content));

  state.pending_mutations.clear();
  ASSERT_TRUE(save_snapshot(store, state));
  auto session = store.lock();
  EXPECT_LT(pragma(session.db(), "PRAGMA freelist_count"), 256);
  EXPECT_LE(pragma(session.db(), "PRAGMA page_count"), pages_before + 256);
}

}  // namespace
}  // namespace quenzil::store
