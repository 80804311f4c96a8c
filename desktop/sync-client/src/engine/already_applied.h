// Whether a queued change is already in effect on the server. An attempt
// that may have reached the server (the process ended during the call, the
// reply was lost, the save after it failed) leaves no trace of its outcome;
// pushing the change blindly again would make it twice (a conflicted copy, a
// second folder refused as existing, a deletion refused as done). The push
// asks here first when it repeats a change (repeat_mutation, push.h).
#pragma once

#include <optional>
#include <string_view>

#include "sync-client/src/engine/push.h"
#include "sync-client/src/engine/sync_engine.h"
#include "sync-client/src/store/pending_mutation.h"

namespace quenzil::engine {

// Asks the server, with read calls only, whether `mutation` is in effect:
// - an upload: the file it targets (its item id, else the live file of its
//   name in its parent folder) holds content whose SHA-256 is the queued
//   bytes' (the server's content hash, any letter case); or, when it does
//   not, a live file beside it named as the server names a conflicted copy
//   of it ("<stem> (conflicted copy)<ext>", "<stem> (conflicted copy
//   N)<ext>") holds them: the server kept the upload as that copy (looked
//   for under the name the upload was queued for, and under the target's
//   name and folder on the server now); or, when neither does, the
//   server's feed past the engine's cursor (read, never acknowledged)
//   tells of a revision of that file holding them, which a colleague's
//   change replaced since: the upload went through at that revision;
// - a folder creation: a live folder of its name in its parent folder;
// - a move: the item sits in the new parent folder under the new name;
// - a deletion: the server does not know the item, or reports it deleted.
// When it is, the item map is brought in line as the push would have done
// (the item recorded, a moved folder's subtree repathed, a deleted entry
// dropped) and saved, and the outcome is returned (an upload's `commit` is
// absent, but for one found as a conflicted copy: then it tells of that
// copy as the lost reply would have). None when it is
// not: the change is to be pushed. An error is a call's, unchanged, and
// fails the attempt as a push's error would.
Result<std::optional<PushOutcome>> find_applied_change(SyncEngine& engine,
                                                       const store::PendingMutation& mutation);

// Whether `name` is one the server gives a conflicted copy of the file
// `of` beside it, and nothing looser: "<stem> (conflicted copy)<ext>", then
// "<stem> (conflicted copy N)<ext>" for N from 2 on, the extension taken
// from the last dot unless that dot leads the name.
bool is_conflicted_copy_name_of(std::string_view name, std::string_view of);

}  // namespace quenzil::engine
