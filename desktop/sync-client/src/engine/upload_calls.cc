/*
 * Runs the three upload calls against the server, in order: begin a session, stream its bytes as
 * chunks, then commit. upload_pieces is the shared streaming loop; its two callers supply pieces
 * from a span in memory or from content queued in the store. watched_upload builds the progress
 * callback that registers the upload for display and paces it through a throttle. That callback
 * sees the cumulative byte count after each written chunk.
 */
#include "sync-client/src/engine/upload_calls.h"

#include <utility>

#include "base/blocking.h"
#include "base/sha256.h"
#include "sync-client/src/store/upload_content.h"

#include "sync-client/src/engine/upload_chunks.h"

namespace quenzil::engine {

// An absent item id or expected base revision is sent as an empty string. The reply's session id
// is the key that the chunk and commit calls use.
Result<std::string> begin_upload(SyncEngine& engine, store::UploadRequest upload) {
  QZ_TRY(auto request, engine.authorized(protocol::BeginUploadRequest{
                           .context = engine.config().context,
                           .item_id = std::move(upload.item_id).value_or(""),
                           .parent_item_id = std::move(upload.parent_item_id),
                           .name = std::move(upload.name),
                           .expected_base_revision =
                               std::move(upload.expected_base_revision).value_or(""),
                           .mime_type = std::move(upload.mime_type),
                       }));
  QZ_TRY(auto reply, engine.client().begin_upload(std::move(request)));
  return std::move(reply.message.upload_session_id);
}

// piece is asked for the data at `sent`, the bytes streamed so far, and an empty result ends the
// stream. Example: pieces of 4 and 3 bytes are written at offsets 0 and 4, and progress is told 4,
// then 7. An error from piece, write or progress returns at once, without finish().
Result<protocol::UploadChunkResponse> upload_pieces(SyncEngine& engine,
                                                    const std::string& session_id,
                                                    const PieceSource& piece,
                                                    const UploadProgress& progress) {
  QZ_TRY(auto request, engine.authorized(protocol::UploadChunkStream{}));
  protocol::UploadChunksCall call = engine.client().upload_chunks(std::move(request));
  uint64_t sent = 0;
  for (;;) {
    QZ_TRY(std::string data, piece(sent));
    if (data.empty()) break;
    const uint64_t offset = sent;
    sent += data.size();
    QZ_TRY_VOID(call.write(protocol::UploadChunkRequest{
        .upload_session_id = session_id, .offset = offset, .data = std::move(data)}));
    if (progress) QZ_TRY_VOID(progress(sent));
  }
  // The server's reply is read only after the last piece, so a stream cut short by an error is
  // never finished.
  QZ_TRY(auto reply, call.finish());
  return std::move(reply.message);
}

// The chunk plan is built before any call, so a chunk size that collect_upload_chunks rejects
// fails before anything is written.
Result<protocol::UploadChunkResponse> upload_bytes(SyncEngine& engine,
                                                   const std::string& session_id,
                                                   std::span<const uint8_t> content,
                                                   uint64_t chunk_size,
                                                   const UploadProgress& progress) {
  QZ_TRY(const std::vector<UploadChunkSpan> chunks,
         collect_upload_chunks(content.size(), chunk_size));
  size_t next = 0;
  return upload_pieces(
      engine, session_id,
      [&](uint64_t) -> Result<std::string> {
        if (next == chunks.size()) return std::string();
        const UploadChunkSpan& chunk = chunks[next++];
        return std::move(upload_chunk_message(session_id, content, chunk).data);
      },
      progress);
}

// Reads each piece from the store at the current offset, on a blocking worker, and hashes the data
// as it streams. The content must add up to exactly the queued size and hash to the queued digest.
Result<protocol::UploadChunkResponse> upload_stored_content(SyncEngine& engine,
                                                            const std::string& session_id,
                                                            const store::StoredContent& stored,
                                                            const UploadProgress& progress) {
  if (!engine.store()) {
    return base::fail("the queued content of " + stored.key + " lies in a store this engine does not have");
  }
  const store::SyncStore& content_store = *engine.store();
  base::Sha256Hasher hash;
  const auto damaged = [&] {
    return base::fail("the stored content of " + stored.key + " does not match what was queued");
  };
  return upload_pieces(engine, session_id, [&](uint64_t offset) -> Result<std::string> {
    // An offset past the size means the store returned more bytes than were queued. That counts as
    // damage, just like a hash mismatch.
    if (offset >= stored.size) {
      // The last piece is checked before the stream is finished, so damaged
      // content never reaches a commit.
      if (offset != stored.size || hash.finish_hex() != stored.sha256) return damaged();
      return std::string();
    }
    QZ_TRY(std::string data, base::run_blocking([&]() {
             return store::read_upload_piece(content_store, stored.key, offset);
           }));
    // An empty read before the queued size is reached means the stored content is shorter than
    // queued. Without this check, the empty data would end the stream early and skip the hash
    // check.
    if (data.empty()) return damaged();
    hash.update(data);
    return data;
  }, progress);
}

// The commit succeeds even if recording the returned item fails. That status travels back in
// Accepted beside the server's reply, and is empty when the reply carries no item.
Result<Accepted<protocol::CommitUploadResponse>> commit_upload(SyncEngine& engine,
                                                               std::string session_id) {
  QZ_TRY(auto request, engine.authorized(protocol::CommitUploadRequest{
                           .upload_session_id = std::move(session_id),
                       }));
  QZ_TRY(auto reply, engine.client().commit_upload(std::move(request)));
  base::Status saved;
  if (reply.message.item) saved = engine.record_server_item(*reply.message.item);
  return Accepted<protocol::CommitUploadResponse>{std::move(reply.message), std::move(saved)};
}

// The handle in `watched.transfer` owns the display entry. The progress callback holds only the
// registry and the id, so its updates do nothing once the handle has ended the entry.
WatchedUpload watched_upload(const SyncEngine& engine, std::string name, uint64_t total_bytes) {
  const UploadWatch& watch = engine.upload_watch();
  WatchedUpload watched;
  if (watch.transfers) {
    watched.transfer.emplace(begin_transfer(watch.transfers, name, total_bytes, TransferDirection::Upload));
  }
  // No id when the engine has no transfer registry, so the callback then skips the display update.
  const std::optional<uint64_t> shown = watched.transfer.transform([](const TransferHandle& t) { return t.id(); });
  // The session's stop, which the engine's lock leaves in the call options.
  const rt::CancelToken stop = engine.client().call_options().cancel;
  watched.progress = [transfers = watch.transfers, shown, throttle = watch.throttle, limit = watch.limit_bps, stop,
                      name = std::move(name), before = uint64_t{0}](uint64_t sent) mutable -> Status {
    if (shown) transfers->set_done_bytes(*shown, sent);
    // The throttle takes the bytes of this piece, not the running total: totals of 4096 then 10240
    // pace 4096, then 6144.
    const uint64_t piece = sent - before;
    before = sent;
    // limit is checked as a callable and called on each piece, so a changed limit applies from the
    // next piece. A false from pace means the stop ended the wait, and the upload then fails with
    // the stop's error.
    if (throttle && limit && !throttle->pace(piece, limit(), stop)) {
      return std::unexpected(stop.error(name + " upload"));
    }
    return {};
  };
  return watched;
}

}  // namespace quenzil::engine
