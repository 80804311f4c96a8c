// How an upload's content is cut into the messages of one UploadChunks
// stream. The upload calls plan the chunks up front (offsets and lengths
// only) and make each message from the content just before it is sent, so a
// stream never holds more than one chunk's copy of the content.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "base/error.h"
#include "sync-client/src/protocol/sync_messages.h"

namespace quenzil::engine {

// The chunk size of uploads shown as a running transfer, and of queued
// uploads.
inline constexpr uint64_t kUploadChunkSize = 524'288;

struct UploadChunkSpan {
  uint64_t offset = 0;  // bytes of the content before this chunk
  uint64_t length = 0;
  bool operator==(const UploadChunkSpan&) const = default;
};

// The chunks of `content_size` bytes in order: every one `chunk_size` long
// but the last, which holds the rest; none for empty content. A chunk size of
// 0 fails with "chunk_size must be greater than zero".
base::Result<std::vector<UploadChunkSpan>> collect_upload_chunks(uint64_t content_size,
                                                                 uint64_t chunk_size);

// The message for one chunk: the session id, the chunk's offset and a copy of
// its bytes. `span` must lie inside `content`.
protocol::UploadChunkRequest upload_chunk_message(const std::string& session_id,
                                                  std::span<const uint8_t> content,
                                                  const UploadChunkSpan& span);

}  // namespace quenzil::engine
