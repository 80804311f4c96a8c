#include "engine/upload_queue.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <string>

#include "engine/upload_chunks.h"
#include "store/snapshot_load.h"
#include "testing/engine/engine_test_fixture.h"
#include "testing/fs/fault_injecting_file_system.h"

namespace quenzil::engine {
namespace {

using testkit::EngineTest;
using testkit::FsCall;

using UploadQueueTest = EngineTest;

std::filesystem::path write_file(const std::filesystem::path& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary) << bytes;
  return path;
}

store::UploadRequest request_for(std::string name) {
  return store::UploadRequest{.item_id = "item-1",
                              .parent_item_id = "parent",
                              .name = std::move(name),
                              .expected_base_revision = "rev-1",
                              .mime_type = "text/plain"};
}

TEST_F(UploadQueueTest, QueuesTheFilesContentInHalfMebibyteChunks) {
  SyncEngine engine = main_engine();
  const auto file = write_file(dir_.file("a.txt"), "hello");
  auto record = enqueue_file_upload(engine, request_for("a.txt"), file);
  ASSERT_TRUE(record) << base::format_error_chain(record.error());
  const store::PendingMutation want = store::QueuedUpload{
      .upload = request_for("a.txt"), .bytes = {'h', 'e', 'l', 'l', 'o'}, .chunk_size = kUploadChunkSize};
  EXPECT_EQ(record->mutation, want);
  EXPECT_EQ(record->attempt_count, 0u);
  auto store = testkit::inspect_store(db_path());
  ASSERT_TRUE(store);
  const auto stored = store::load_snapshot(*store).value().state.pending_mutations;
  ASSERT_EQ(stored.size(), 1u);
  EXPECT_EQ(stored[0], *record);
}

TEST_F(UploadQueueTest, AFileAboveTheLimitIsRefusedAndNothingQueued) {
  SyncEngine engine = memory_engine();
  const auto file = dir_.file("huge.bin");
  write_file(file, "x");
  std::filesystem::resize_file(file, kMaxQueuedUploadBytes + 1);  // sparse
  auto record = enqueue_file_upload(engine, request_for("huge.bin"), file);
  ASSERT_FALSE(record);
  EXPECT_EQ(record.error().message(),
            file.string() + " is too large to queue for upload: 33554433 bytes, at most 33554432 bytes");
  EXPECT_TRUE(engine.state().pending_mutations.empty());

  // At the limit exactly it is taken.
  const auto small = write_file(dir_.file("ten.bin"), "0123456789");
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
  EXPECT_EQ(read_upload_content(base::posix_file_system(), empty).value().size(), 0u);
}

// Opening a FIFO for reading would wait for a writer; queuing one must not.
TEST_F(UploadQueueTest, AFifoIsRefusedWithoutWaitingForAWriter) {
  const auto fifo = dir_.file("fifo");
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  SyncEngine engine = main_engine();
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
    for (const Case& c : {Case{FsCall::kOpen, "open"}, Case{FsCall::kFileInfo, "read"},
                          Case{FsCall::kRead, "read"}}) {
      for (int error : {EACCES, ENOSPC, EIO}) {
        SCOPED_TRACE(c.verb + ": " + std::strerror(error));
        faulty.fail_call(c.call, 1, error);
        auto record = enqueue_file_upload(engine, request_for("a.txt"), file);
        ASSERT_FALSE(record);
        EXPECT_EQ(base::format_error_chain(record.error()),
                  "failed to " + c.verb + " " + file.string() + ": " + std::strerror(error));
        EXPECT_EQ(engine.state().pending_mutations, queued);
      }
    }
  }
  auto store = store::open_store(db_path(), base::posix_file_system());
  ASSERT_TRUE(store);
  EXPECT_EQ(store::load_snapshot(*store).value().state.pending_mutations, queued);
}

}  // namespace
}  // namespace quenzil::engine
