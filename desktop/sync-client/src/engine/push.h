// The push of one queued local change to the server, and the engine
// operations it is made of, which are offered on their own too: the sync
// pass hands each due change to apply_mutation; move_item and delete_item
// move and delete an item at once, without the queue. All run on an engine
// their caller holds locked, and report only through their results.
#pragma once

#include <optional>
#include <string>

#include "sync-client/src/engine/accepted.h"
#include "sync-client/src/engine/push_outcome.h"
#include "sync-client/src/engine/sync_engine.h"
#include "sync-client/src/protocol/sync_messages.h"
#include "sync-client/src/protocol/sync_records.h"
#include "sync-client/src/store/pending_mutation.h"

namespace quenzil::engine {

// Pushes one change and brings the item map in line with the server's
// answer. Success means the server has made the change, even when the save
// after it failed (see PushOutcome::saved): pushing it again would duplicate
// it. An error is the failing step's own, unchanged, so a call's gRPC status
// can be classified by the caller. An upload whose session was opened but
// not committed is aborted (that call's own outcome is dropped). A deletion
// the server answers with `deleted` false fails with "sync server did not
// delete item <id>"; one the engine's upload watch holds back
// (UploadWatch::delete_check) is not sent and fails with the watch's
// reason, without a gRPC status. A move the server refuses (FailedPrecondition) because
// the item has a newer revision than the one it was made against is sent
// once more at the server's revision (GetItem first): a move takes no
// content, so a colleague's newer edit loses nothing by it. Only the item map is touched, never the queue, so the
// caller may pass the mutation of a record that stays queued meanwhile.
Result<PushOutcome> apply_mutation(SyncEngine& engine, const store::PendingMutation& mutation);

// As apply_mutation, for a change whose earlier attempt may have reached the
// server without its outcome being recorded: first asks the server whether
// the change is already in effect (find_applied_change, already_applied.h)
// and pushes it only when it is not. The wire is the same either way; only
// read calls come before the push.
Result<PushOutcome> repeat_mutation(SyncEngine& engine, const store::PendingMutation& mutation);

// One MoveItem call. The item's entry becomes the server's item, keeping the
// entry's hydration status, local size and last access (a move changes
// where the bytes live, not whether they are local); when its path
// changed, every entry below the old path moves with it. Then one save
// (SyncEngine::save_accepted_change). A reply without an item fails with
// "sync server returned no moved item payload" and changes nothing.
Result<Accepted<protocol::SyncItem>> move_item(SyncEngine& engine, store::MoveRequest request);

// Brings the item map in line with `item`, which the server moved: the entry
// of `item_id` becomes the server's item (keeping its hydration status,
// local size and last access), and when its path changed every entry below
// the old path moves with it. Then one save (SyncEngine::save_accepted_change),
// whose outcome is returned.
Status record_moved_item(SyncEngine& engine, const std::string& item_id,
                         const protocol::SyncItem& item);

// One DeleteItem call; gives the reply's `deleted`. When true the entry is
// removed (whether or not there was one) and the state saved
// (SyncEngine::save_accepted_change); when false nothing changes and nothing
// is saved.
Result<Accepted<bool>> delete_item(SyncEngine& engine, store::DeleteRequest request);

// One AbortUpload call with the engine's request context; gives `aborted`.
Result<bool> abort_upload(SyncEngine& engine, std::string session_id);

}  // namespace quenzil::engine
