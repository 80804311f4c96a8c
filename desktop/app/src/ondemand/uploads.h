// The content half of the writes made in the file manager: a local file sent
// to the server with BeginUpload, a chunk stream read from disk piece by
// piece, and CommitUpload; the reading of the commit's answer; and the one
// rule by which a failed write means the item is gone from the server. The
// backend's creations and the uploads of saved files call them, on the main
// engine they hold locked.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "app/src/ondemand/local_content.h"
#include "base/error.h"
#include "sync-client/src/engine/accepted.h"
#include "sync-client/src/engine/sync_engine.h"
#include "sync-client/src/engine/transfers.h"
#include "sync-client/src/protocol/sync_messages.h"
#include "sync-client/src/store/pending_mutation.h"

namespace quenzil::app {

// A write the server took.
struct WriteResult {
  // The server's item after the write: the committed, the moved, or (when
  // nothing was sent) the fetched one.
  protocol::SyncItem item;
  std::string conflict_reason;  // the commit's; empty without a commit
  bool conflicted_copy = false;  // the server kept the upload as a conflicted copy
  bool applied = true;           // false only when the server had this content already
};

// "<context>: <the failure's text>", keeping the failure's server status so
// that is_item_gone can still read it.
base::Error write_error(std::string_view context, const base::Error& failure);

// As write_error, for a call on an upload session (UploadChunks,
// CommitUpload): a NotFound there is the session's (it expired), not the
// item's, so that status is not kept and the item is not taken for gone.
base::Error session_error(std::string_view context, const base::Error& failure);

// Whether a failed write means the server no longer has the item: a NotFound
// status from the server on the failure or one of its causes. Decided on the
// status code alone: the text of a local failure may name any path (a file
// called "NotFound.txt") and must not make the client drop the item.
bool is_item_gone(const base::Error& failure);

// BeginUpload for `upload`, the content in chunks of kContentPieceBytes at
// running offsets from 0 (none for an empty file), read from disk one piece
// at a time and shown in `transfers` as an upload named `name`, then
// CommitUpload, whose item the engine records. Failures: "begin_upload
// failed: ...", "upload_bytes failed: ...", "read contents <path>: ..."
// (unchanged), "commit_upload failed: ...". A failed save of the engine's
// state after the commit is reported beside the answer, not as the result:
// the server has the content. No session is aborted.
// requires: `engine` held locked by the caller.
base::Result<engine::Accepted<protocol::CommitUploadResponse>> send_file_content(
    engine::SyncEngine& engine, const std::shared_ptr<engine::Transfers>& transfers,
    store::UploadRequest upload, const LocalContent& content, std::string name);

// The write's result from a commit's answer. An answer without an item fails
// with "server committed '<display name>' without returning an item"; outcome
// 3 is a conflicted copy (logged); the new revision is the item's own.
base::Result<WriteResult> commit_outcome_item(protocol::CommitUploadResponse answer,
                                              std::string_view display_name);

}  // namespace quenzil::app
