#include "sync-client/src/engine/read_sessions.h"

#include <fmt/format.h>

#include <algorithm>
#include <utility>

#include "sync-client/src/protocol/sync_call.h"

namespace quenzil::engine {

ReadSession read_session_from(std::string item_id,
                              const protocol::OpenReadSessionResponse& opened) {
  return ReadSession{.session_id = opened.session_id,
                     .content_revision_id = opened.content_revision_id,
                     .item_id = std::move(item_id),
                     .size_bytes = opened.size_bytes};
}

Result<protocol::OpenReadSessionResponse> open_read_session(SyncEngine& engine,
                                                            const std::string& item_id,
                                                            const std::string& revision_id) {
  QZ_TRY(auto request, engine.authorized(protocol::OpenReadSessionRequest{
                           .context = engine.config().context,
                           .item_id = item_id,
                           .revision_id = revision_id,
                       }));
  QZ_TRY(auto response, engine.client().open_read_session(std::move(request)));
  return std::move(response.message);
}

Result<protocol::CallRequest<protocol::ReadRangeRequest>> read_range_request(const SyncEngine& engine,
                                                                             const ReadSession& session,
                                                                             uint64_t offset, uint64_t length) {
  return engine.authorized(protocol::ReadRangeRequest{
      .session_id = session.session_id,
      .item_id = session.item_id,
      .revision_id = session.content_revision_id,
      .offset = offset,
      .length = length,
  });
}

namespace {

struct StreamedRange {
  std::string data;
  bool overran = false;  // the server sent bytes beyond `keep`
  bool last = false;     // the last chunk came, marked so
};

// Streams ReadRange(offset, length) until a chunk marked last, the end of
// the stream or the first byte beyond `keep`: at most `keep` bytes are held,
// whatever the server sends, and each chunk must follow on from the last.
Result<StreamedRange> stream_range(SyncEngine& engine, const ReadSession& session, uint64_t offset,
                                   uint64_t length, uint64_t keep) {
  QZ_TRY(auto request, read_range_request(engine, session, offset, length));
  auto stream = engine.client().read_range(std::move(request));
  StreamedRange out;
  // The sizes come from the server (and the length from a caller that may
  // ask for "everything"): room is made ahead for one message at most, and
  // the rest grows with the bytes that actually arrive.
  out.data.reserve(static_cast<size_t>(std::min<uint64_t>(keep, protocol::kMaxResponseMessageBytes)));
  bool last = false;
  while (!last) {
    QZ_TRY(std::optional<protocol::ReadRangeChunk> chunk, stream.next());
    if (!chunk) break;
    const uint64_t at = offset + out.data.size();
    if (chunk->offset != at) {
      return base::fail(
          fmt::format("read range chunk at offset {}, expected offset {}", chunk->offset, at));
    }
    const uint64_t room = keep - out.data.size();
    if (chunk->data.size() > room) {
      out.data.append(chunk->data, 0, static_cast<size_t>(room));
      out.overran = true;
      break;
    }
    out.data += chunk->data;
    last = chunk->is_last;
  }
  out.last = last;
  return out;
}

}  // namespace

Result<std::string> read_session_range(SyncEngine& engine, const ReadSession& session,
                                       uint64_t offset, uint64_t length) {
  const uint64_t expected =
      offset >= session.size_bytes ? 0 : std::min(length, session.size_bytes - offset);
  QZ_TRY(StreamedRange range, stream_range(engine, session, offset, length, expected));
  if (range.overran) {
    return base::fail(fmt::format("read range returned more than the {} bytes expected from offset {}",
                                  expected, offset));
  }
  if (range.data.size() != expected) {
    return base::fail(fmt::format("read range returned {} of the {} bytes expected from offset {}",
                                  range.data.size(), expected, offset));
  }
  // A stream cut after the right number of bytes is still cut: the server
  // did not say the range was complete.
  if (!range.last) {
    return base::fail(fmt::format("read range ended without its last chunk after {} bytes from offset {}",
                                  range.data.size(), offset));
  }
  return std::move(range.data);
}

Result<std::string> read_session_prefix(SyncEngine& engine, const ReadSession& session,
                                        uint64_t offset, uint64_t length) {
  QZ_TRY(StreamedRange range, stream_range(engine, session, offset, length, length));
  return std::move(range.data);
}

Status close_read_session(SyncEngine& engine, const ReadSession& session, std::string reason) {
  QZ_TRY(auto request, engine.authorized(protocol::CloseReadSessionRequest{
                           .session_id = session.session_id,
                           .reason = std::move(reason),
                       }));
  QZ_TRY_VOID(engine.client().close_read_session(std::move(request)));
  return {};
}

}  // namespace quenzil::engine
