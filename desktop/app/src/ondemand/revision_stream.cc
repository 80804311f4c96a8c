/*
 * Streams one revision into a sink. Both public overloads forward to one template, which needs
 * only the caller's authorized() to wrap the request and client() to open the stream. Every
 * non-empty chunk is checked for its offset and against the byte budget before it is hashed and
 * written. As a result, the returned hash and size cover exactly the bytes the sink accepted.
 */
#include "app/src/ondemand/revision_stream.h"

#include <fmt/format.h>

#include <optional>
#include <utility>

#include "base/sha256.h"
#include "sync-client/src/protocol/sync_messages.h"

namespace quenzil::app {
namespace {

// One download through `caller`, the locked engine or a download client:
// both wrap the request with the engine's token and make the call.
template <typename Caller>
base::Result<StreamedRevision> download_through(Caller& caller, std::string_view item_id,
                                                std::string_view revision_id, uint64_t max_bytes,
                                                const RevisionSink& write) {
  // If wrapping the request fails, the call returns before any stream is opened.
  QZ_TRY(auto request, caller.authorized(protocol::DownloadRevisionRequest{
                           .item_id = std::string(item_id), .revision_id = std::string(revision_id)}));
  auto stream = caller.client().download_revision(std::move(request));
  base::Sha256Hasher hash;
  uint64_t count = 0;
  for (;;) {
    QZ_TRY(std::optional<protocol::DownloadRevisionChunk> chunk, stream.next());
    if (!chunk) break;
    // Empty chunks skip the offset and budget checks, but an empty chunk can still end the stream
    // through eof.
    if (!chunk->chunk.empty()) {
      if (chunk->offset != count) {
        return base::fail(fmt::format("chunk at offset {}, expected offset {}", chunk->offset, count));
      }
      // Comparing with the remainder keeps count + size from overflowing; count never exceeds
      // max_bytes. For example, with max 10, count 8 and a 3-byte chunk, 3 > 2 fails.
      if (chunk->chunk.size() > max_bytes - count) {
        return base::fail(fmt::format("received more than the {} bytes expected", max_bytes));
      }
      hash.update(chunk->chunk);
      // A failure from the sink ends the download with that error.
      QZ_TRY_VOID(write(chunk->chunk));
      count += chunk->chunk.size();
    }
    // A stream that runs out without an eof chunk ends through the null chunk above instead.
    if (chunk->eof) break;
  }
  return StreamedRevision{.sha256_hex = hash.finish_hex(), .size_bytes = count};
}

}  // namespace

base::Result<StreamedRevision> download_revision_into(engine::SyncEngine& engine, std::string_view item_id,
                                                      std::string_view revision_id, uint64_t max_bytes,
                                                      const RevisionSink& write) {
  return download_through(engine, item_id, revision_id, max_bytes, write);
}

base::Result<StreamedRevision> download_revision_into(engine::DownloadClient& client, std::string_view item_id,
                                                      std::string_view revision_id, uint64_t max_bytes,
                                                      const RevisionSink& write) {
  return download_through(client, item_id, revision_id, max_bytes, write);
}

}  // namespace quenzil::app
