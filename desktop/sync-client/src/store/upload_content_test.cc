#include "store/upload_content.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "base/sha256.h"
#include "store/snapshot_save.h"
#include "testing/store/store_test_fixture.h"
#include "testing/temp_dir.h"

namespace quenzil::store {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

// Gives `content` in reads of at most `step` bytes, as a file might.
ContentReader reader_of(const std::string& content, size_t step) {
  auto at = std::make_shared<size_t>(0);
  return [content, step, at](std::span<char> buffer) -> base::Result<size_t> {
    const size_t n = std::min({step, buffer.size(), content.size() - *at});
    std::copy_n(content.data() + *at, n, buffer.data());
    *at += n;
    return n;
  };
}

class UploadContentTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto opened = open_store(dir_.file("sync_state.db"));
    ASSERT_TRUE(opened) << base::format_error_chain(opened.error());
    store_.emplace(std::move(*opened));
  }

  // "<mutation id> <offset> <length>" per stored piece.
  std::vector<std::string> pieces() {
    auto session = store_->lock();
    return testkit::dump_query(session.db(),
                               "SELECT mutation_id, offset, length(data) FROM pending_upload_chunks"
                               " ORDER BY mutation_id, offset");
  }

  static PendingMutationRecord upload_record(std::string id) {
    QueuedUpload upload;
    upload.upload = {std::nullopt, "parent", "a.txt", std::nullopt, "text/plain"};
    upload.chunk_size = 4;
    upload.stored = StoredContent{.key = id, .size = 10, .sha256 = "x"};
    return testkit::pending_record(std::move(id), std::move(upload));
  }

  testkit::TempDir dir_;
  std::optional<SyncStore> store_;
};

TEST_F(UploadContentTest, StoresWholePiecesWhateverTheReadsAndReadsThemBack) {
  const std::string content = "0123456789";
  auto stored = store_upload_content(*store_, "m-1", 4, reader_of(content, 3));
  ASSERT_TRUE(stored) << base::format_error_chain(stored.error());
  EXPECT_EQ(*stored, (StoredContent{.key = "m-1", .size = 10, .sha256 = base::sha256_hex(content)}));
  EXPECT_THAT(pieces(), ElementsAre("'m-1' 0 4", "'m-1' 4 4", "'m-1' 8 2"));
  EXPECT_EQ(read_upload_piece(*store_, "m-1", 4).value(), "4567");
  EXPECT_EQ(read_upload_piece(*store_, "m-1", 8).value(), "89");
  auto missing = read_upload_piece(*store_, "m-1", 10);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message(), "no stored content of m-1 at offset 10");

  // Stored again under the same id: the new content replaces the old.
  auto again = store_upload_content(*store_, "m-1", 4, reader_of("ab", 8));
  ASSERT_TRUE(again);
  EXPECT_EQ(again->size, 2u);
  EXPECT_THAT(pieces(), ElementsAre("'m-1' 0 2"));

  auto empty = store_upload_content(*store_, "m-2", 4, reader_of("", 8));
  ASSERT_TRUE(empty);
  EXPECT_EQ(*empty, (StoredContent{.key = "m-2", .size = 0, .sha256 = base::sha256_hex("")}));
}

TEST_F(UploadContentTest, AFailedReadLeavesNothingNew) {
  ASSERT_TRUE(store_upload_content(*store_, "m-1", 4, reader_of("kept", 8)));
  int calls = 0;
  const ContentReader failing = [&](std::span<char> buffer) -> base::Result<size_t> {
    if (++calls > 2) return base::fail("failed to read /x: Input/output error");
    buffer[0] = 'z';
    return 1;
  };
  auto stored = store_upload_content(*store_, "m-1", 1, failing);
  ASSERT_FALSE(stored);
  EXPECT_EQ(stored.error().message(), "failed to read /x: Input/output error");
  EXPECT_EQ(read_upload_piece(*store_, "m-1", 0).value(), "kept");
  EXPECT_FALSE(store_upload_content(*store_, "m-3", 0, reader_of("a", 1)));
}

// Content lives exactly as long as a queue row names its id.
TEST_F(UploadContentTest, ContentGoesWithTheLastRowThatNamesIt) {
  for (const char* id : {"m-1", "m-2", "orphan"}) {
    ASSERT_TRUE(store_upload_content(*store_, id, 4, reader_of("0123456789", 10)));
  }
  LocalSyncState state;
  state.pending_mutations = {upload_record("m-1"), upload_record("m-2")};
  ASSERT_TRUE(save_snapshot(*store_, state));

  // m-1 applied; m-2 given up: it moves to the failed list with its content.
  FailedMutationRecord failed;
  failed.mutation_id = "m-2";
  failed.mutation = state.pending_mutations[1].mutation;
  failed.message = "refused";
  state.pending_mutations.clear();
  state.failed_mutations = {failed};
  ASSERT_TRUE(save_snapshot(*store_, state));
  EXPECT_THAT(pieces(), ElementsAre("'m-2' 0 4", "'m-2' 4 4", "'m-2' 8 2", "'orphan' 0 4",
                                    "'orphan' 4 4", "'orphan' 8 2"));

  // Opening the store sweeps what no row names; dismissing the failed record
  // drops the rest.
  store_.reset();
  auto reopened = open_store(dir_.file("sync_state.db"));
  ASSERT_TRUE(reopened);
  store_.emplace(std::move(*reopened));
  EXPECT_THAT(pieces(), ElementsAre("'m-2' 0 4", "'m-2' 4 4", "'m-2' 8 2"));
  state.failed_mutations.clear();
  ASSERT_TRUE(save_snapshot(*store_, state));
  EXPECT_THAT(pieces(), IsEmpty());
}

}  // namespace
}  // namespace quenzil::store
