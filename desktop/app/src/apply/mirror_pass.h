// Mirror mode's half of applying the server's state: every file of the item
// map in full in the sync folder, at the revision the server holds, with
// local edits kept as conflicted copies and files the server deleted taken
// away when nothing of the user's would go with them. apply_server_changes
// (server_changes.h) runs it in mirror mode.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>

#include "app/src/apply/server_changes.h"
#include "app/src/state/app_state.h"
#include "sync-client/src/engine/shared_engine.h"
#include "sync-client/src/store/local_sync_state.h"

namespace quenzil::app {

// One pass over the engine's items, read a chunk at a time (item_chunks.h),
// against the folder `sync_root`:
//  - a live file whose revision the manifest records at its target is left
//    alone, also when the target is gone while something accounts for
//    that: a change of the user's on its way (as below; the pass then
//    returns true), a move or delete of it or of a folder above it given
//    up, or a folder above it gone from the item map (deleted, its files'
//    deletes not pulled yet). Gone with nothing to account for it, it comes
//    down again. A file gone while the manifest records an older revision
//    gets its newer one once the user's change has been answered: while
//    a move or delete of it or of a folder above it waits in the queue, or
//    `local_changes_waiting` says the watcher holds changes not taken yet,
//    it waits for a later pass, and the pass returns true; brought back to
//    the old place, it would stay behind there while the user's older
//    bytes went up over it where the user moved them); any other gets its server revision
//    streamed into a temporary file beside the target and renamed over it,
//    hidden from the file watcher while it is written;
//  - a file whose revision the manifest records under another path moved
//    (item ids and revisions are stable): its unedited file there is
//    renamed to the new path, hidden from the watcher, folders it leaves
//    empty go (unless the server still has them), and its entry moves
//    with it (also when the user renamed or deleted the file just then,
//    its old name hidden already: the pass remembers it as it saw it
//    there, with what it placed, for the next cycle to find what became
//    of it, hidden_writes.h; so too for an edited file whose edit waits in
//    the queue, and for a file of the user's brought along to where its
//    folder went); a file already at the new path with those
//    bytes (the user's own move, which the server took) is only recorded
//    there, and one with other bytes (moved and edited here) is handed to
//    the local change handling as the item's next revision; while another
//    file stands at the old path and `local_changes_waiting` says the
//    watcher holds changes not taken yet (the file renamed here, a new one
//    put at its name), it waits for them, the old path noted in the
//    state's gone_before_server_moves for them, and the pass returns true;
//  - a file to bring (moved, or new here) whose folder stands here as one
//    this client never had in step at that path, nor made in this pass,
//    while a move of the user's onto it may be on its way (one waits in the
//    queue, or `local_changes_waiting` says the watcher holds changes not
//    taken yet) waits at its earlier place, if any, and the pass returns
//    true: a folder the user renamed onto the name a colleague's folder
//    just took stays apart from that folder;
//  - at the end, a manifest entry at a path where the server (in a space it
//    still has) holds nothing any more goes, with its file when that holds
//    the recorded bytes (the server moved or deleted the item, its revision
//    changing too); an edited file stays, to go up as a new file, but for
//    one found while `local_changes_waiting` says the watcher holds changes
//    not taken yet (renamed away and back, say): its entry stays for them
//    too, and the pass returns true;
//  - a local file with bytes the manifest does not vouch for (edited, or
//    never recorded: a local-only file, a lost manifest) is first compared
//    with the server's content: when it holds those very bytes it is only
//    recorded (so a pass killed midway costs no download the next time);
//    while a move of the user's onto its place may be on its way (one
//    waits in the queue, or `local_changes_waiting` says the watcher holds
//    changes not taken yet) it waits for the server's answer to that, and
//    the pass returns true; otherwise it is moved aside (renamed, durably,
//    so that a program still writing to it writes on into the copy) to
//    "<stem> (conflicted <date>)<ext>" beside it with a pending record in
//    "conflicts.json" and a "conflict_detected" entry, and only then
//    replaced; the copy goes up as a new file. A file that cannot be read,
//    or moved, is never replaced: it is tried again next pass. A file
//    written while its new revision downloaded is settled the same way when
//    the download is back;
//  - a file the server deleted is removed (hidden from the watcher) when its
//    bytes are those the manifest recorded; otherwise it stays, to go up as
//    a new file; folders, links and other things at such a path stay too.
//    Either way its tombstone and manifest entry go; the entry of one gone
//    from here while `local_changes_waiting` says the watcher holds changes
//    not taken yet (renamed just then, say) is noted in the state's
//    gone_before_server_deletes for them;
//  - an empty folder of the server's that is new here is made and recorded;
//    a recorded folder the server deleted, or that holds nothing at its
//    path any more in a space the server still has (moved or deleted
//    there: a colleague's rename of an empty folder is the folder made at
//    its new path and the old one gone), is removed when empty (hidden from
//    the watcher) and its entry goes either way;
//  - a server path that is unsafe, or that leads through a link, is refused
//    before any file is touched.
// A file that came down is an "uploaded_remote" entry (a new file) or an
// "updated_remote" one (a newer revision of a file that was here), without
// a notification. A download, write or check that fails is logged every
// pass and reported once per path as a "sync_error" entry, until a write
// of that path succeeds. Downloads are paced by `download_limit` (bytes per
// second, 0 = none). The files whose revision is not here yet are counted
// first and `files_left` is told how many are left as each is done. The bookkeeping is batched (mirror_batch.h). The pass stops early
// when the session generation moves on.
// Blocking, on the daemon's thread. Holds the engine's lock for each chunk
// of items, each tombstone's look for a live item at its path, each server
// check and the batch's saves, the manifest's and the conflicts' locks
// only briefly and never together, and no lock while it waits.
bool apply_server_file(const AppState& state, const engine::SharedEngine& engine,
                       const std::filesystem::path& sync_root, uint64_t download_limit, const FilesLeft& files_left,
                       const LocalChangesWaiting& local_changes_waiting);

}  // namespace quenzil::app
