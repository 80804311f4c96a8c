// Read sessions: ranged reads of one file revision, for serving a file's
// content piece by piece as it is asked for. They work on any engine,
// including a memory-only one beside the main engine, so that reading
// content need not wait for the main engine's sync work.
#pragma once

#include <cstdint>
#include <string>

#include "sync-client/src/engine/sync_engine.h"
#include "sync-client/src/protocol/sync_messages.h"

namespace quenzil::engine {

// The caller's record of one open session: what the later reads and the
// close send back, and the revision's size that bounds every read.
struct ReadSession {
  std::string session_id;
  std::string content_revision_id;
  std::string item_id;  // the item the session was opened for
  uint64_t size_bytes = 0;
  bool operator==(const ReadSession&) const = default;
};

// The record of a session opened for `item_id` with this response.
ReadSession read_session_from(std::string item_id, const protocol::OpenReadSessionResponse& opened);

// Opens a session on a revision (the one the local placeholder stands for).
Result<protocol::OpenReadSessionResponse> open_read_session(SyncEngine& engine,
                                                            const std::string& item_id,
                                                            const std::string& revision_id);

// The ReadRange request for `length` bytes of the session from `offset`.
Result<protocol::CallRequest<protocol::ReadRangeRequest>> read_range_request(const SyncEngine& engine,
                                                                             const ReadSession& session,
                                                                             uint64_t offset, uint64_t length);

// The bytes from `offset`: `length` of them, or up to the end of the
// revision when it ends sooner. The server's chunks must be contiguous from
// `offset`, add up to exactly that and end with one marked `is_last`;
// anything else (a gap, an overlap, too few or too many bytes, a stream that
// ends unmarked) fails the read, so a short or misplaced range is never
// written as file content. No buffer is sized from the session's size
// beyond one message: a hostile size costs nothing until bytes arrive.
Result<std::string> read_session_range(SyncEngine& engine, const ReadSession& session,
                                       uint64_t offset, uint64_t length);

// The bytes the server streams from `offset`, for the provider: at most
// `length` of them (bytes beyond are dropped and the stream given up), and
// fewer when the stream ends sooner, at a chunk marked last or without one;
// the caller fails what is missing. A chunk that does not start where the
// bytes before it end fails the read, so no byte is ever misplaced.
Result<std::string> read_session_prefix(SyncEngine& engine, const ReadSession& session,
                                        uint64_t offset, uint64_t length);

// Ends the session; `reason` is protocol::kCloseReasonCompleted after a
// transfer that finished without error, else kCloseReasonCancelledByOs.
Status close_read_session(SyncEngine& engine, const ReadSession& session, std::string reason);

}  // namespace quenzil::engine
