// The three protocol steps that bring a file's content to the server:
// BeginUpload opens a session, UploadChunks streams the content, CommitUpload
// turns it into a revision. The push of queued changes runs them for a
// queued upload; any caller may, for content it holds, and show the stream
// as a running transfer through upload_with_progress. Each runs one call on
// an engine its caller holds locked; none aborts a session or retries: that
// is the caller's call.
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

// Told the running total of bytes handed to the stream, once per chunk.
using UploadProgress = std::function<void(uint64_t bytes_sent)>;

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
                                                            const store::StoredContent& stored);

// One CommitUpload call. An item in the reply is recorded into the item map
// and the state saved (SyncEngine::save_accepted_change), whatever the
// outcome says (a conflicted copy is the caller's to interpret). An error
// means the server did not commit; a failed save after the commit is in
// `saved`.
Result<Accepted<protocol::CommitUploadResponse>> commit_upload(SyncEngine& engine,
                                                               std::string session_id);

// upload_bytes in chunks of kUploadChunkSize, shown in `transfers` as an
// upload named `name` (with `detail` as its second text) whose done bytes
// follow the stream. The transfer ends however the upload ends. A failure is
// "upload_bytes failed: <the error's own message>".
base::Status upload_with_progress(const std::shared_ptr<Transfers>& transfers, SyncEngine& engine,
                                  const std::string& session_id,
                                  std::span<const uint8_t> content, std::string name,
                                  std::optional<std::string> detail = std::nullopt);

}  // namespace quenzil::engine
