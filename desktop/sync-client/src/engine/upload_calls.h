// The three protocol steps that bring a file's content to the server:
// BeginUpload opens a session, UploadChunks streams the content, CommitUpload
// turns it into a revision. The push of queued changes runs them for a
// queued upload, shown and paced by the engine's UploadWatch
// (watched_upload); any caller may, for content it holds. Each runs one call
// on an engine its caller holds locked; none aborts a session or retries:
// that is the caller's call.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>

#include "sync-client/src/engine/accepted.h"
#include "sync-client/src/engine/sync_engine.h"
#include "sync-client/src/engine/transfers.h"
#include "sync-client/src/protocol/sync_messages.h"
#include "sync-client/src/store/pending_mutation.h"

namespace quenzil::engine {

// Told the running total of bytes sent, once per chunk, after the chunk went
// into the stream. An error ends the stream unfinished and is the upload's.
using UploadProgress = std::function<base::Status(uint64_t bytes_sent)>;

// One BeginUpload call with the engine's request context; an absent item id
// or base revision is sent as the empty text. The session id comes back as
// the server gave it (an empty id is not refused).
Result<std::string> begin_upload(SyncEngine& engine, store::UploadRequest upload);

// One UploadChunks call carrying `content` in chunks of `chunk_size` bytes
// (collect_upload_chunks); an empty content makes an empty stream. Each chunk
// is copied into its message only as it is sent. A chunk size of 0 fails with
// "chunk_size must be greater than zero" before any call. The reply is not
// compared with what was sent.
Result<protocol::UploadChunkResponse> upload_bytes(SyncEngine& engine,
                                                   const std::string& session_id,
                                                   std::span<const uint8_t> content,
                                                   uint64_t chunk_size,
                                                   const UploadProgress& progress = {});

// Gives the bytes of the piece that starts at `offset`; the empty text
// once the content has ended.
using PieceSource = std::function<Result<std::string>(uint64_t offset)>;

// One UploadChunks call carrying the pieces `piece` gives, in order, each as
// one chunk at its offset. Only the piece being sent is held. A failure of
// `piece` is returned unchanged and the stream is left unfinished.
Result<protocol::UploadChunkResponse> upload_pieces(SyncEngine& engine,
                                                    const std::string& session_id,
                                                    const PieceSource& piece,
                                                    const UploadProgress& progress = {});

// upload_pieces over the content a queued upload keeps in the engine's
// store (sync-client/src/store/upload_content.h), checking it against the length and
// SHA-256 it was stored with: damaged content fails with "the stored content
// of <key> does not match what was queued" instead of being committed.
Result<protocol::UploadChunkResponse> upload_stored_content(SyncEngine& engine,
                                                            const std::string& session_id,
                                                            const store::StoredContent& stored,
                                                            const UploadProgress& progress = {});

// One CommitUpload call. An item in the reply is recorded into the item map
// and the state saved (SyncEngine::save_accepted_change), whatever the
// outcome says (a conflicted copy is the caller's to interpret). An error
// means the server did not commit; a failed save after the commit is in
// `saved`.
Result<Accepted<protocol::CommitUploadResponse>> commit_upload(SyncEngine& engine,
                                                               std::string session_id);

// The progress of an upload of `total_bytes` named `name`, as the engine's
// UploadWatch wants it shown and paced: listed among the watch's transfers
// from now until the returned handle ends (however the upload ends), its
// done bytes following the stream, and each chunk paced under the watch's
// upload limit. A pace cut short by the stop of the engine's call options
// (the session's end) fails the stream with "<name> upload was cancelled".
struct WatchedUpload {
  std::optional<TransferHandle> transfer;  // none when the watch lists nothing
  UploadProgress progress;
};
WatchedUpload watched_upload(const SyncEngine& engine, std::string name, uint64_t total_bytes);

}  // namespace quenzil::engine
