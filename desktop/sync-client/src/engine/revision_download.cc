/*
 * Downloads a whole revision into memory. fetch_revision sends one authorized DownloadRevision
 * request and appends each streamed chunk until a chunk flagged eof returns the result. A stream
 * error, an end without eof, or a chunk that does not start exactly at the bytes gathered so far
 * fails the download instead.
 */
#include "sync-client/src/engine/revision_download.h"

#include <fmt/format.h>

#include <utility>

#include "sync-client/src/protocol/sync_messages.h"

namespace quenzil::engine {

Result<DownloadedRevision> fetch_revision(SyncEngine& engine, std::string_view item_id,
                                          std::string_view revision_id) {
  DownloadedRevision result{.item_id = std::string(item_id),
                            .revision_id = std::string(revision_id),
                            .mime_type = {},
                            .data = {}};
  QZ_TRY(auto request, engine.authorized(protocol::DownloadRevisionRequest{
                           .item_id = std::string(item_id),
                           .revision_id = std::string(revision_id),
                       }));
  auto stream = engine.client().download_revision(std::move(request));
  for (;;) {
    QZ_TRY(std::optional<protocol::DownloadRevisionChunk> chunk, stream.next());
    if (!chunk) {
      return base::fail(fmt::format("revision download ended without eof after {} bytes",
                                    result.data.size()));
    }
    // For example, after "hello" the next chunk must claim offset 5; a chunk at 4 (an overlap) or
    // at 6 (a gap) fails.
    if (chunk->offset != result.data.size()) {
      return base::fail(fmt::format("revision download chunk at offset {}, expected offset {}",
                                    chunk->offset, result.data.size()));
    }
    // Empty mime types are skipped until a non-empty one arrives, and later ones never replace it.
    if (result.mime_type.empty()) result.mime_type = std::move(chunk->mime_type);
    result.data += chunk->chunk;
    if (chunk->eof) return result;
  }
}

}  // namespace quenzil::engine
