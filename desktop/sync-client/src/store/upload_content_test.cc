// How a queued upload's content is kept: as bytes in pieces in a table of
// its own beside the change's row, stored piece by piece as a file is read
// or whole from memory, kept when the change moves to the failed list and
// untouched by the bookkeeping of an attempt, given back to the file system
// once the change is gone; rows and files of older versions still load.
#include "sync-client/src/store/upload_content.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "base/sha256.h"
#include "sync-client/src/store/pending_mutation_json.h"
#include "sync-client/src/store/schema.h"
#include "sync-client/src/store/snapshot_load.h"
#include "sync-client/src/store/snapshot_save.h"
#include "testing/store/store_test_fixture.h"

namespace quenzil::store {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

// A row text in the older form, with the content inside the text as a JSON array of numbers: the
// same four bytes the tests expect as {'h', 'i', 0, 255}.
constexpr const char* kOldFormUpload =
    R"({"Upload":{"upload":{"item_id":null,"parent_item_id":"p","name":"old.txt",)"
    R"("expected_base_revision":null,"mime_type":""},"bytes":[104,105,0,255],"chunk_size":4}})";

// Returns the first column of a one-row query, or -1 if preparing or reading fails; the EXPECT
// marks the test failed without stopping it.
int64_t pragma(Database& db, const char* sql) {
  auto query = db.prepare(sql);
  EXPECT_TRUE(query && query->step().value_or(false));
  return query ? query->column_int64(0).value_or(-1) : -1;
}

// chunk_size matches kUploadPieceSize and stored is empty, so a save writes these bytes from
// memory.
QueuedUpload upload_of(std::vector<uint8_t> bytes) {
  return QueuedUpload{.upload = {std::nullopt, "parent", "big.bin", std::nullopt, ""},
                      .bytes = std::move(bytes),
                      .chunk_size = 524'288,
                      .stored = std::nullopt};
}

// Gives `content` in reads of at most `step` bytes, as a file might.
ContentReader reader_of(const std::string& content, size_t step) {
  // The position sits in a shared_ptr, so every copy of the std::function shares one cursor and
  // each call continues where the last one stopped.
  auto at = std::make_shared<size_t>(0);
  return [content, step, at](std::span<char> buffer) -> base::Result<size_t> {
    // Gives no more than step, the buffer, or what is left. Once the content is used up it returns
    // 0, which store_upload_content takes as the end.
    const size_t n = std::min({step, buffer.size(), content.size() - *at});
    std::copy_n(content.data() + *at, n, buffer.data());
    *at += n;
    return n;
  };
}

// A queued upload whose content the engine stored under `id`.
PendingMutationRecord stored_upload_record(std::string id) {
  QueuedUpload upload;
  upload.upload = {std::nullopt, "parent", "a.txt", std::nullopt, "text/plain"};
  upload.chunk_size = 4;
  // The save and load carry the size and hash through as written; the equality checks after
  // loading depend on that.
  upload.stored = StoredContent{.key = id, .size = 10, .sha256 = "x"};
  return testkit::pending_record(std::move(id), std::move(upload));
}

// "<mutation id> <offset> <length>" per stored piece.
std::vector<std::string> pieces(const SyncStore& store) {
  // length(data) instead of the data itself keeps the dump short even for content several MiB
  // long.
  auto session = store.lock();
  return testkit::dump_query(session.db(),
                             "SELECT mutation_id, byte_offset, length(data) FROM queued_content_pieces"
                             " ORDER BY mutation_id, byte_offset");
}

// A database at schema version `version`, as that version made it.
void make_database_at(const std::filesystem::path& path, int64_t version) {
  auto raw = Database::open(path.string(), Database::kStoreOpenFlags, kBusyTimeoutMs);
  ASSERT_TRUE(raw);
  ASSERT_TRUE(raw->exec("PRAGMA journal_mode = WAL;"
                        "CREATE TABLE schema_version (version INTEGER PRIMARY KEY);"));
  // Replays only the first `version` migration steps, each batch followed by its version row, so
  // the file is laid out as that schema version left it.
  for (const MigrationStep& step : migration_steps().first(static_cast<size_t>(version))) {
    ASSERT_TRUE(raw->exec(step.batch));
    ASSERT_TRUE(raw->run(step.version_statement));
  }
}

class UploadContentTest : public ::testing::Test {
 protected:
  // Fails the test on a load error or on any unreadable row, yet still returns a state so the
  // caller's later checks run.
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
  // The failed record holds empty content, which still gets a stored piece.
  state.failed_mutations.back().mutation = upload_of({});
  ASSERT_TRUE(save_snapshot(store, state));
  {
    auto session = store.lock();
    // Both row texts lack a bytes key: the content lives only in the pieces table.
    const std::string text =
        R"('{"Upload":{"upload":{"item_id":null,"parent_item_id":"parent","name":"big.bin",)"
        R"("expected_base_revision":null,"mime_type":""},"chunk_size":524288}}')";
    EXPECT_THAT(testkit::dump_query(session.db(), "SELECT mutation_json FROM pending_mutations"
                                                  " UNION ALL SELECT mutation_json FROM failed_mutations"),
                ElementsAre(text, text));
    // Empty content is one zero-length blob at offset 0, so it loads back as empty content and not
    // as none.
    EXPECT_THAT(testkit::dump_query(session.db(), "SELECT mutation_id, byte_offset, typeof(data), hex(data)"
                                                  " FROM queued_content_pieces ORDER BY mutation_id"),
                ElementsAre("'f' 0 'blob' ''", "'m' 0 'blob' '686900FF'"));
  }
  // inspect_test_store reads the file again, so this equality shows that the content round-trips
  // through disk.
  EXPECT_EQ(load_ok(testkit::inspect_test_store(dir_)), state);
}

TEST_F(UploadContentTest, AnAttemptOrAGivingUpLeavesTheContentAsItIsAndAGoneChangeTakesItAlong) {
  SyncStore store = testkit::open_test_store(dir_);
  LocalSyncState state;
  state.pending_mutations.push_back(testkit::pending_record("m", upload_of({1, 2, 3})));
  ASSERT_TRUE(save_snapshot(store, state));
  // rowid is in the dump, so a rewrite of the same bytes into a new row would also show as a
  // change.
  const auto content_row = [&] {
    auto session = store.lock();
    return testkit::dump_query(session.db(), "SELECT rowid, hex(data) FROM queued_content_pieces");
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

  // With no row left naming m, the save drops its piece inside the same transaction.
  state.failed_mutations.clear();
  ASSERT_TRUE(save_snapshot(store, state));
  EXPECT_TRUE(content_row().empty());
}

TEST_F(UploadContentTest, AnOlderRowWithItsBytesInTheTextLoadsAndIsRewrittenAsBytes) {
  SyncStore store = testkit::open_test_store(dir_);
  // Inserts the row by hand, bypassing the save, to get a text that carries its content as
  // numbers.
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
  // instr giving 0 shows that "bytes" is gone from the text, and the join shows the content now
  // sits in a piece under the same id.
  EXPECT_THAT(testkit::dump_query(session.db(), "SELECT hex(data), instr(mutation_json, 'bytes')"
                                                " FROM pending_mutations JOIN queued_content_pieces USING (mutation_id)"),
              ElementsAre("'686900FF' 0"));
}

TEST_F(UploadContentTest, AVersion5FileGainsTheContentTableAndGivesSpaceBack) {
  // A file at schema version 5, before the content table existed, with an old-form row and
  // auto_vacuum off.
  make_database_at(dir_.file("sync_state.db"), 5);
  {
    auto raw = Database::open(dir_.file("sync_state.db").string(), Database::kStoreOpenFlags,
                              kBusyTimeoutMs);
    ASSERT_TRUE(raw);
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
    // Opening both migrates the file to kSchemaVersion and switches an existing file from
    // auto_vacuum 0 to incremental.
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
  // The page count before any upload, so the count after the upload leaves can be compared with
  // it.
  const int64_t pages_before = pragma(store.lock().db(), "PRAGMA page_count");

  // 8 << 20 is 8388608 bytes; the i*131 pattern gives neighbouring bytes different values.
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
  // Fewer than 256 free pages, and a file at most 256 pages larger than before the upload, show
  // that the 8 MiB went back to the file system and were not kept on the free list.
  EXPECT_LT(pragma(session.db(), "PRAGMA freelist_count"), 256);
  EXPECT_LE(pragma(session.db(), "PRAGMA page_count"), pages_before + 256);
}

TEST_F(UploadContentTest, AVersion6FileKeepsItsQueuedUploadsWithTheirContentCutIntoPieces) {
  // Version 6 kept each upload's content as one value in queued_content.
  std::vector<uint8_t> content(2 * kUploadPieceSize + 1);
  for (size_t i = 0; i < content.size(); ++i) content[i] = static_cast<uint8_t>(i * 7);
  make_database_at(dir_.file("sync_state.db"), 6);
  {
    auto raw = Database::open(dir_.file("sync_state.db").string(), Database::kStoreOpenFlags,
                              kBusyTimeoutMs);
    ASSERT_TRUE(raw);
    // The rows' texts as version 6 wrote them: the content is not in them.
    const std::string text = pending_mutation_row_json(upload_of({}));
    ASSERT_TRUE(raw->exec(("INSERT INTO pending_mutations (mutation_id, queued_at_ms, mutation_json)"
                           " VALUES ('m', 1, '" + text + "');"
                           "INSERT INTO failed_mutations (mutation_id, queued_at_ms, failed_at_ms,"
                           " failure_kind, message, mutation_json) VALUES ('f', 1, 2, 'terminal', 'refused', '" +
                           text + "');")
                              .c_str()));
    // queued_content is the version 6 table, one blob per upload under its mutation id.
    auto put = raw->prepare("INSERT INTO queued_content (mutation_id, content) VALUES (?1, ?2)");
    ASSERT_TRUE(put);
    ASSERT_TRUE(put->bind(1, std::string_view("m")));
    ASSERT_TRUE(put->bind_blob(2, std::string_view(reinterpret_cast<const char*>(content.data()), content.size())));
    ASSERT_TRUE(put->run());
    // x'' is an empty blob, which the migration turns into one empty piece for f.
    ASSERT_TRUE(raw->exec("INSERT INTO queued_content (mutation_id, content) VALUES ('f', x'')"));
  }

  SyncStore store = testkit::open_test_store(dir_);
  {
    auto session = store.lock();
    EXPECT_EQ(pragma(session.db(), "SELECT MAX(version) FROM schema_version"), kSchemaVersion);
    // Once the content has moved into pieces, the old table is gone.
    EXPECT_EQ(pragma(session.db(), "SELECT count(*) FROM sqlite_master WHERE name = 'queued_content'"), 0);
  }
  EXPECT_THAT(pieces(store), ElementsAre("'f' 0 0", "'m' 0 524288", "'m' 524288 524288", "'m' 1048576 1"));
  LocalSyncState state = load_ok(store);
  ASSERT_EQ(state.pending_mutations.size(), 1u);
  ASSERT_EQ(state.failed_mutations.size(), 1u);
  EXPECT_EQ(std::get<QueuedUpload>(state.pending_mutations[0].mutation).bytes, UploadBytes(content));
  EXPECT_EQ(std::get<QueuedUpload>(state.failed_mutations[0].mutation).bytes, UploadBytes());

  // The moved rows are what a save of the loaded state writes: it rewrites none.
  const auto before = pieces(store);
  ASSERT_TRUE(save_snapshot(store, state));
  EXPECT_EQ(pieces(store), before);
  state.pending_mutations.clear();
  ASSERT_TRUE(save_snapshot(store, state));
  EXPECT_THAT(pieces(store), ElementsAre("'f' 0 0"));
}

TEST_F(UploadContentTest, StoresWholePiecesWhateverTheReadsAndReadsThemBack) {
  SyncStore store = testkit::open_test_store(dir_);
  const std::string content = "0123456789";
  // Reads of 3 into pieces of 4: fill gathers 3+1, 3+1, then 2 followed by a 0 read, giving pieces
  // at 0, 4 and 8.
  auto stored = store_upload_content(store, "m-1", 4, reader_of(content, 3));
  ASSERT_TRUE(stored) << base::format_error_chain(stored.error());
  EXPECT_EQ(*stored, (StoredContent{.key = "m-1", .size = 10, .sha256 = base::sha256_hex(content)}));
  EXPECT_THAT(pieces(store), ElementsAre("'m-1' 0 4", "'m-1' 4 4", "'m-1' 8 2"));
  EXPECT_EQ(read_upload_piece(store, "m-1", 4).value(), "4567");
  EXPECT_EQ(read_upload_piece(store, "m-1", 8).value(), "89");
  // Offset 10 is the end of the content, where no piece starts.
  auto missing = read_upload_piece(store, "m-1", 10);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message(), "no stored content of m-1 at offset 10");

  // Stored again under the same id: the new content replaces the old.
  auto again = store_upload_content(store, "m-1", 4, reader_of("ab", 8));
  ASSERT_TRUE(again);
  EXPECT_EQ(again->size, 2u);
  EXPECT_THAT(pieces(store), ElementsAre("'m-1' 0 2"));

  // Empty content stores no piece, yet still reports size 0 and the hash of the empty string.
  auto empty = store_upload_content(store, "m-2", 4, reader_of("", 8));
  ASSERT_TRUE(empty);
  EXPECT_EQ(*empty, (StoredContent{.key = "m-2", .size = 0, .sha256 = base::sha256_hex("")}));
}

TEST_F(UploadContentTest, AFailedReadLeavesNothingNew) {
  SyncStore store = testkit::open_test_store(dir_);
  ASSERT_TRUE(store_upload_content(store, "m-1", 4, reader_of("kept", 8)));
  int calls = 0;
  // Gives one byte per call and fails on the third call, after two 1-byte pieces are already
  // inserted in the open transaction.
  const ContentReader failing = [&](std::span<char> buffer) -> base::Result<size_t> {
    if (++calls > 2) return base::fail("failed to read /x: Input/output error");
    buffer[0] = 'z';
    return 1;
  };
  auto stored = store_upload_content(store, "m-1", 1, failing);
  ASSERT_FALSE(stored);
  EXPECT_EQ(stored.error().message(), "failed to read /x: Input/output error");
  // The rollback removed the new pieces and undid the delete, so the earlier single piece is back.
  EXPECT_EQ(read_upload_piece(store, "m-1", 0).value(), "kept");
  // A piece size of 0 fails before any read.
  EXPECT_FALSE(store_upload_content(store, "m-3", 0, reader_of("a", 1)));
}

// Stored content lives exactly as long as a queue row names its id, and the
// snapshot save never takes it for content of its own.
TEST_F(UploadContentTest, StoredContentGoesWithTheLastRowThatNamesIt) {
  // Held in an optional so the store can be closed and reopened within the test.
  std::optional<SyncStore> store(testkit::open_test_store(dir_));
  for (const char* id : {"m-1", "m-2"}) {
    ASSERT_TRUE(store_upload_content(*store, id, 4, reader_of("0123456789", 10)));
  }
  LocalSyncState state;
  state.pending_mutations = {stored_upload_record("m-1"), stored_upload_record("m-2")};
  // Saving records that carry only a stored key leaves the pieces the engine wrote where they are.
  ASSERT_TRUE(save_snapshot(*store, state));
  EXPECT_EQ(load_ok(*store), state);
  // A queuing cut short: content stored, its record never saved.
  ASSERT_TRUE(store_upload_content(*store, "orphan", 4, reader_of("0123456789", 10)));

  // m-1 applied; m-2 given up: it moves to the failed list with its content.
  FailedMutationRecord failed;
  failed.mutation_id = "m-2";
  failed.mutation = state.pending_mutations[1].mutation;
  failed.message = "refused";
  state.pending_mutations.clear();
  state.failed_mutations = {failed};
  // m-1's pieces go with its row. orphan has no row, but a save drops only the ids of rows it
  // deletes, so orphan stays.
  ASSERT_TRUE(save_snapshot(*store, state));
  EXPECT_THAT(pieces(*store), ElementsAre("'m-2' 0 4", "'m-2' 4 4", "'m-2' 8 2", "'orphan' 0 4",
                                          "'orphan' 4 4", "'orphan' 8 2"));

  // Opening the store sweeps what no row names; dismissing the failed record
  // drops the rest.
  store.reset();
  // Opening runs the orphan sweep, which removes orphan and keeps m-2, since a failed row names
  // it.
  store.emplace(testkit::open_test_store(dir_));
  EXPECT_THAT(pieces(*store), ElementsAre("'m-2' 0 4", "'m-2' 4 4", "'m-2' 8 2"));
  state = load_ok(*store);
  ASSERT_EQ(state.failed_mutations.size(), 1u);
  EXPECT_EQ(std::get<QueuedUpload>(state.failed_mutations[0].mutation).stored->key, "m-2");
  state.failed_mutations.clear();
  // Dismissing the last row that names m-2 takes its pieces with it.
  ASSERT_TRUE(save_snapshot(*store, state));
  EXPECT_THAT(pieces(*store), IsEmpty());
}

}  // namespace
}  // namespace quenzil::store
