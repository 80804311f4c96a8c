/*
 * Tests queuing uploads through the engine. An engine with a store keeps content in its
 * queued_content_pieces table, and the push sends it and drops it. An engine without a store keeps
 * the bytes in the record. Replacing an upload keeps its place and retry fields. Damaged,
 * oversized, unreadable, non-regular and failing files are refused, and the queue is left as it
 * was. Files are written into the fixture's directory and read through the POSIX file system or a
 * fault-injecting wrapper.
 */
#include "sync-client/src/engine/upload_queue.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <algorithm>
#include <fstream>
#include <string>
#include <variant>
#include <vector>

#include "base/sha256.h"
#include "sync-client/src/engine/push.h"
#include "sync-client/src/engine/sync_pass.h"
#include "sync-client/src/engine/upload_chunks.h"
#include "sync-client/src/store/snapshot_load.h"
#include "testing/engine/engine_test_fixture.h"
#include "testing/fs/fault_injecting_file_system.h"

namespace quenzil::engine {
namespace {

using testkit::EngineTest;
using testkit::FsCall;

using UploadQueueTest = EngineTest;

// Returns the path so the file can be written and passed in one expression.
std::filesystem::path write_file(const std::filesystem::path& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary) << bytes;
  return path;
}

// A request for an existing item at base rev-1. Tests that queue a new file reset item_id and the
// base revision.
store::UploadRequest request_for(std::string name) {
  return store::UploadRequest{.item_id = "item-1",
                              .parent_item_id = "parent",
                              .name = std::move(name),
                              .expected_base_revision = "rev-1",
                              .mime_type = "text/plain"};
}

TEST_F(UploadQueueTest, AFileGoesIntoTheStoreInHalfMebibytePiecesAndUpTheSameWay) {
  const auto space = drive().add_space("Team").value();
  const auto docs = drive().create_folder(space.item_id, "Docs").value();
  // 2 × 524,288 + 3 bytes give stored pieces of 524,288, 524,288 and 3. The y at 524,288 marks the
  // first byte of the second piece, so a piece out of place would change the content.
  std::string content(2 * kUploadChunkSize + 3, 'x');
  content[kUploadChunkSize] = 'y';
  const auto file = write_file(dir_.file("big.bin"), content);
  store::UploadRequest upload = request_for("big.bin");
  upload.item_id.reset();
  upload.expected_base_revision.reset();
  upload.parent_item_id = docs.item_id;
  SyncEngine engine = main_engine();
  auto record = enqueue_file_upload(engine, upload, file);
  ASSERT_TRUE(record) << base::format_error_chain(record.error());
  // The record holds no bytes itself. Its stored key is its own mutation id, along with the
  // content's size and SHA-256.
  const store::PendingMutation want = store::QueuedUpload{
      .upload = upload,
      .bytes = {},
      .chunk_size = kUploadChunkSize,
      .stored = store::StoredContent{
          .key = record->mutation_id, .size = content.size(), .sha256 = base::sha256_hex(content)}};
  EXPECT_EQ(record->mutation, want);
  {
    auto session = engine.store()->lock();
    EXPECT_EQ(testkit::dump_query(session.db(),
                                  "SELECT byte_offset, length(data) FROM queued_content_pieces ORDER BY byte_offset"),
              (std::vector<std::string>{"0 524288", "524288 524288", "1048576 3"}));
  }

  // The push sends the stored pieces as its chunks; the content leaves the
  // store with the record.
  auto pushed = sync_once(engine, store::RetryPolicy{});
  ASSERT_TRUE(pushed) << base::format_error_chain(pushed.error());
  ASSERT_EQ(pushed->applied_count, 1u);
  const auto item = drive().item_at_path("/Team/Docs/big.bin");
  ASSERT_TRUE(item);
  EXPECT_EQ(drive().content(item->item_id), content);
  auto session = engine.store()->lock();
  EXPECT_TRUE(testkit::dump_query(session.db(), "SELECT byte_offset FROM queued_content_pieces").empty());
}

TEST_F(UploadQueueTest, AnEngineWithoutAStoreKeepsTheContentInTheRecord) {
  SyncEngine engine = memory_engine();
  const auto file = write_file(dir_.file("a.txt"), "hello");
  auto record = enqueue_file_upload(engine, request_for("a.txt"), file);
  ASSERT_TRUE(record) << base::format_error_chain(record.error());
  const store::PendingMutation want = store::QueuedUpload{.upload = request_for("a.txt"),
                                                          .bytes = {'h', 'e', 'l', 'l', 'o'},
                                                          .chunk_size = kUploadChunkSize,
                                                          .stored = std::nullopt};
  EXPECT_EQ(record->mutation, want);
}

// A create-folder before it and a delete after it put the upload at index 1. Its attempts and
// retry time are set and saved so the test can check that the replacement keeps them.
TEST_F(UploadQueueTest, ReplacingAQueuedUploadKeepsItsPlaceAndAttempts) {
  SyncEngine engine = main_engine();
  ASSERT_TRUE(engine.enqueue_mutation(store::CreateFolderInput{.parent_item_id = "p", .name = "A"}));
  auto first = enqueue_file_upload(engine, request_for("a.txt"), write_file(dir_.file("a.txt"), "old"));
  ASSERT_TRUE(first);
  ASSERT_TRUE(engine.enqueue_mutation(store::DeleteRequest{.item_id = "x", .expected_revision = "r"}));
  engine.pending_mutations()[1].attempt_count = 2;
  engine.pending_mutations()[1].next_attempt_at_ms = testkit::kTestNowMs + 60'000;
  ASSERT_TRUE(engine.persist_state());

  store::UploadRequest newer = request_for("a.txt");
  newer.expected_base_revision = "rev-2";
  const std::string content = "newer bytes";
  size_t at = 0;
  // The reader copies from content and returns 0 once all 11 bytes are out, which ends the read.
  auto replaced = replace_queued_upload(engine, first->mutation_id, newer, [&](std::span<char> buffer) {
    const size_t n = std::min(buffer.size(), content.size() - at);
    std::copy_n(content.data() + at, n, buffer.data());
    at += n;
    return base::Result<size_t>(n);
  });
  ASSERT_TRUE(replaced) << base::format_error_chain(replaced.error());
  EXPECT_NE(replaced->mutation_id, first->mutation_id);
  EXPECT_EQ(replaced->attempt_count, 2u);
  EXPECT_EQ(replaced->next_attempt_at_ms, testkit::kTestNowMs + 60'000);
  const auto& upload = std::get<store::QueuedUpload>(replaced->mutation);
  EXPECT_EQ(upload.upload, newer);
  ASSERT_TRUE(upload.stored);
  EXPECT_EQ(upload.stored->sha256, base::sha256_hex(content));
  ASSERT_EQ(engine.state().pending_mutations.size(), 3u);
  EXPECT_EQ(engine.state().pending_mutations[1], *replaced);

  // Stored as it stands; the old content went with the old id.
  auto session = engine.store()->lock();
  EXPECT_EQ(testkit::dump_query(session.db(), "SELECT mutation_id, length(data) FROM queued_content_pieces"),
            (std::vector<std::string>{"'" + replaced->mutation_id + "' 11"}));
  // An id with no queued upload fails before the reader is ever called.
  auto missing = replace_queued_upload(engine, "nope", newer, [](std::span<char>) { return base::Result<size_t>(0); });
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message(), "no queued upload nope");
}

TEST_F(UploadQueueTest, DamagedStoredContentIsNeverCommitted) {
  const auto space = drive().add_space("Team").value();
  const auto docs = drive().create_folder(space.item_id, "Docs").value();
  store::UploadRequest upload = request_for("a.txt");
  upload.item_id.reset();
  upload.expected_base_revision.reset();
  upload.parent_item_id = docs.item_id;
  SyncEngine engine = main_engine();
  auto record = enqueue_file_upload(engine, upload, write_file(dir_.file("a.txt"), "hello"));
  ASSERT_TRUE(record);
  {
    auto session = engine.store()->lock();
    // Overwrites the stored piece with bytes of the same length as hello, so only the SHA-256
    // comparison can notice the change.
    ASSERT_TRUE(session.db().exec("UPDATE queued_content_pieces SET data = CAST('jello' AS BLOB)"));
  }
  // apply_mutation pushes the record directly. The mismatch fails the push before any commit, so
  // no item appears at the path.
  auto pushed = apply_mutation(engine, record->mutation);
  ASSERT_FALSE(pushed);
  EXPECT_EQ(pushed.error().message(),
            "the stored content of " + record->mutation_id + " does not match what was queued");
  EXPECT_FALSE(drive().item_at_path("/Team/Docs/a.txt"));
}

TEST_F(UploadQueueTest, AFileAboveTheLimitIsRefusedAndNothingQueued) {
  SyncEngine engine = memory_engine();
  const auto file = dir_.file("huge.bin");
  write_file(file, "x");
  // The file now claims one byte over the limit without that data being written. The refusal comes
  // from its size, before any read.
  std::filesystem::resize_file(file, kMaxQueuedUploadBytes + 1);  // sparse
  auto record = enqueue_file_upload(engine, request_for("huge.bin"), file);
  ASSERT_FALSE(record);
  EXPECT_EQ(record.error().message(),
            file.string() + " is too large to queue for upload: 33554433 bytes, at most 33554432 bytes");
  EXPECT_TRUE(engine.state().pending_mutations.empty());

  // At the limit exactly it is taken.
  const auto small = write_file(dir_.file("ten.bin"), "0123456789");
  // At a maximum of 10, a 10-byte file is taken; at 9 it is refused, so the limit is inclusive.
  EXPECT_EQ(read_upload_content(base::posix_file_system(), small, 10).value().size(), 10u);
  EXPECT_FALSE(read_upload_content(base::posix_file_system(), small, 9));
}

TEST_F(UploadQueueTest, UnreadableFilesGiveTheReason) {
  const auto missing = dir_.file("missing.txt");
  auto gone = read_upload_content(base::posix_file_system(), missing);
  ASSERT_FALSE(gone);
  EXPECT_EQ(base::format_error_chain(gone.error()),
            "failed to open " + missing.string() + ": No such file or directory");
  auto folder = read_upload_content(base::posix_file_system(), dir_.path());
  ASSERT_FALSE(folder);
  EXPECT_EQ(folder.error().message(), dir_.path().string() + " is not a regular file");
  const auto empty = write_file(dir_.file("empty"), "");
  // An empty file reads as zero bytes, not an error: the first read goes into the probe and
  // returns 0.
  EXPECT_EQ(read_upload_content(base::posix_file_system(), empty).value().size(), 0u);
}

// Opening a FIFO for reading would wait for a writer; queuing one must not.
TEST_F(UploadQueueTest, AFifoIsRefusedWithoutWaitingForAWriter) {
  const auto fifo = dir_.file("fifo");
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  SyncEngine engine = main_engine();
  // Opening returns even though no writer is present, so the regular-file check is reached and
  // refuses the FIFO.
  auto record = enqueue_file_upload(engine, request_for("fifo"), fifo);
  ASSERT_FALSE(record);
  EXPECT_EQ(record.error().message(), fifo.string() + " is not a regular file");
  EXPECT_TRUE(engine.state().pending_mutations.empty());
}

TEST_F(UploadQueueTest, AFailedReadGivesTheReasonAndLeavesTheQueueAsItWas) {
  testkit::FaultInjectingFileSystem faulty(base::posix_file_system());
  const auto file = write_file(dir_.file("a.txt"), "hello");
  std::vector<store::PendingMutationRecord> queued;
  {
    SyncEngine engine = main_engine(faulty);
    ASSERT_TRUE(
        engine.enqueue_mutation(store::CreateFolderInput{.parent_item_id = "p", .name = "A"}));
    queued = engine.state().pending_mutations;
    struct Case {
      FsCall call;
      std::string verb;
    };
    // Open, file info and read are each failed with each errno in turn. A file-info failure is
    // reported with the verb read.
    for (const Case& c : {Case{FsCall::kOpen, "open"}, Case{FsCall::kFileInfo, "read"},
                          Case{FsCall::kRead, "read"}}) {
      for (int error : {EACCES, ENOSPC, EIO}) {
        SCOPED_TRACE(c.verb + ": " + std::strerror(error));
        faulty.fail_call(c.call, 1, error);
        auto record = enqueue_file_upload(engine, request_for("a.txt"), file);
        ASSERT_FALSE(record);
        EXPECT_EQ(base::format_error_chain(record.error()),
                  "failed to " + c.verb + " " + file.string() + ": " + std::strerror(error));
        // After every failure the queue equals what it held before the attempt.
        EXPECT_EQ(engine.state().pending_mutations, queued);
      }
    }
  }
  // The engine is gone by now, and the store reopened from disk holds the same queue, so no failed
  // attempt was saved.
  auto store = store::open_store(db_path(), base::posix_file_system());
  ASSERT_TRUE(store);
  EXPECT_EQ(store::load_snapshot(*store).value().state.pending_mutations, queued);
}

}  // namespace
}  // namespace quenzil::engine
