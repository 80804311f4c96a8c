/*
 * Checks chunk planning on sizes around the chunk size, including empty content, one byte over and
 * a chunk far larger than the content, along with the message built for one chunk.
 */
#include "sync-client/src/engine/upload_chunks.h"

#include <gtest/gtest.h>

#include <numeric>

namespace quenzil::engine {
namespace {

TEST(CollectUploadChunks, CutsEveryChunkFullButTheLast) {
  struct Case {
    uint64_t size;
    uint64_t chunk;
    std::vector<UploadChunkSpan> want;
  };
  // 13 bytes in chunks of 4 give three full chunks and a one-byte rest at offset 12. The
  // UINT64_MAX case shows that a chunk size far above the content still gives one chunk, with no
  // overflow.
  const Case cases[] = {
      {0, 4, {}},
      {1, 4, {{0, 1}}},
      {4, 4, {{0, 4}}},
      {5, 4, {{0, 4}, {4, 1}}},
      {12, 4, {{0, 4}, {4, 4}, {8, 4}}},
      {13, 4, {{0, 4}, {4, 4}, {8, 4}, {12, 1}}},
      {1'200'000, kUploadChunkSize, {{0, 524'288}, {524'288, 524'288}, {1'048'576, 151'424}}},
      {524'288, kUploadChunkSize, {{0, 524'288}}},
      {524'289, kUploadChunkSize, {{0, 524'288}, {524'288, 1}}},
      {7, UINT64_MAX, {{0, 7}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.size << " in chunks of " << c.chunk);
    auto spans = collect_upload_chunks(c.size, c.chunk);
    ASSERT_TRUE(spans);
    EXPECT_EQ(*spans, c.want);
  }
}

TEST(CollectUploadChunks, RefusesAChunkSizeOfZero) {
  // Zero is refused even for empty content, where no chunk would be cut at all.
  for (const uint64_t size : {uint64_t{0}, uint64_t{10}}) {
    auto spans = collect_upload_chunks(size, 0);
    ASSERT_FALSE(spans);
    EXPECT_EQ(spans.error().message(), "chunk_size must be greater than zero");
  }
}

TEST(UploadChunkMessage, CopiesTheChunksBytesWithItsOffsetAndTheSession) {
  std::vector<uint8_t> content(10);
  // The content is a through j, so the span at offset 4 of length 3 holds efg.
  std::iota(content.begin(), content.end(), uint8_t{'a'});
  const auto message = upload_chunk_message("up-1", content, UploadChunkSpan{4, 3});
  EXPECT_EQ(message.upload_session_id, "up-1");
  EXPECT_EQ(message.offset, 4u);
  EXPECT_EQ(message.data, "efg");
}

}  // namespace
}  // namespace quenzil::engine
