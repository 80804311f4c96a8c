/*
 * Plans an upload's chunks as offsets and lengths, then builds one chunk's message from the
 * content only when it is needed.
 */
#include "sync-client/src/engine/upload_chunks.h"

#include <algorithm>

namespace quenzil::engine {

base::Result<std::vector<UploadChunkSpan>> collect_upload_chunks(uint64_t content_size,
                                                                 uint64_t chunk_size) {
  // Checked first, since with 0 the loop below would never advance the offset.
  if (chunk_size == 0) return base::fail("chunk_size must be greater than zero");
  std::vector<UploadChunkSpan> spans;
  // One slot more than the count of full chunks leaves room for a partial last chunk; 1,200,000 in
  // chunks of 524,288 reserves 3.
  spans.reserve(content_size / chunk_size + 1);
  for (uint64_t offset = 0; offset < content_size;) {
    // offset stays below content_size, so the subtraction cannot wrap, and the min keeps the last
    // chunk inside the content. With a chunk size of UINT64_MAX, 7 bytes give one chunk of 7.
    const uint64_t length = std::min(chunk_size, content_size - offset);
    spans.push_back(UploadChunkSpan{.offset = offset, .length = length});
    offset += length;
  }
  return spans;
}

protocol::UploadChunkRequest upload_chunk_message(const std::string& session_id,
                                                  std::span<const uint8_t> content,
                                                  const UploadChunkSpan& span) {
  const auto bytes = content.subspan(span.offset, span.length);
  return protocol::UploadChunkRequest{
      .upload_session_id = session_id,
      .offset = span.offset,
      .data = std::string(reinterpret_cast<const char*>(bytes.data()), bytes.size()),
  };
}

}  // namespace quenzil::engine
