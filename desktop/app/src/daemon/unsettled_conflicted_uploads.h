// A run killed after the server kept one of its uploads as a conflicted
// copy, but before it settled that copy in the folder (the save that took
// the upload out of the queue came first): nothing of the answer is left
// but the copy itself, which the item map holds beside the file. Unsettled,
// the file would go up a second time as a conflict of its own. A mirror-mode
// start finds such copies and settles them as the drain would have.
#pragma once

#include <cstdint>

#include "app/src/daemon/daemon_session.h"
#include "sync-client/src/engine/shared_engine.h"

namespace quenzil::app {

// Each live file of the item map named as a conflicted copy of a file
// beside it, as the server names one ("<stem> (conflicted copy[ N])<ext>")
// or as this client renames it ("<stem> (conflicted <date>)[ N]<ext>": a
// run killed after that rename on the server), that the manifest does not
// record, and no queued upload goes to that file (the drain settles those),
// both looked at where they stand here (a folder the server moved that the
// folder's pass has not followed yet is where the manifest's synced files
// tell it is: FoldersNotFollowed; when none tells it, as when a colleague
// edited or renamed each, beside the one file the manifest has of the
// file's name, or at the revision the server has the file at (any file
// when the server has that file no more), at a place and in a folder the
// server has no more, that holds the copy's bytes):
//  - when the folder holds a regular file at the copy's name (reached
//    without a link) with exactly the copy's bytes, the run was killed
//    after it renamed the file there too: it is recorded as the settling
//    would have (record_conflicted_uploads_renamed_here), never sent again;
//  - else, when nothing is at the copy's name and the folder holds the file
//    (a regular file, reached without a link) with bytes the manifest does
//    not record for it and the server's copy holds exactly those bytes, it
//    is the unsettled answer to this client's upload, and it is settled
//    (settle_conflicted_uploads): the copy renamed to this client's copy
//    name on both sides, recorded, the conflict pending;
//  - else, when nothing is at the copy's name, the file's place does not
//    hold the copy's bytes, and a file nothing tracks elsewhere in the
//    folder holds exactly those (find_moves_while_stopped), the user moved
//    or renamed the file after its bytes went: the copy is recorded in the
//    manifest at its name and the server's revision, so that the start-up
//    look that follows queues the user's move of it, and the copy ends
//    where the user put the file, once (a copy whose bytes stand nowhere
//    here, as a colleague's not come down yet, stays unrecorded).
// A file that cannot be read, or a look-up that fails, leaves things as
// they are: the folder's pass then keeps the file as a conflict of its own.
// Gives how many were settled or recorded. Blocking, on the daemon's
// thread; the engine is held for each look-up, never while a file is read.
uint64_t settle_unsettled_conflicted_uploads(const DaemonSession& session, const engine::SharedEngine& engine);

}  // namespace quenzil::app
