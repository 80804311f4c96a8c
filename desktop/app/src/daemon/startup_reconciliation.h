// The start of a mirror-mode session looks at the sync folder as the client
// finds it, against the manifest of what was last in step with the server:
// what the user changed while the client was not running goes up, and what
// the user deleted then goes from the server too, before anything of the
// server's comes down. The file watcher runs already, so nothing made after
// this look is missed either. The daemon start calls it once per run, after
// the bootstrap and before the first cycle.
#pragma once

#include <cstdint>

#include "app/src/daemon/daemon_session.h"
#include "app/src/daemon/last_run_items.h"
#include "sync-client/src/engine/shared_engine.h"

namespace quenzil::app {

struct ReconciliationCounts {
  uint64_t unchanged = 0;  // files that hold the bytes the manifest recorded, or their own upload's
  uint64_t changed = 0;    // files edited here, handed to the local change handling
  uint64_t moved = 0;      // files moved or renamed here (or with their folder): moves queued
  uint64_t deleted = 0;    // files deleted here whose server file had not moved on: deletes queued
  uint64_t forgotten = 0;  // files gone here and on the server: their entries dropped
  bool operator==(const ReconciliationCounts&) const = default;
};

// First the moves the user made meanwhile (startup_moves.h): synced files
// gone from where they were whose bytes stand at paths nothing tracks are
// queued as moves (of their folder, where the folder went), and the
// entries they are count as moved; never a file whose delete (or its
// folder's) waits in the queue, which the user made before the client
// stopped: a file with its bytes elsewhere is then a new one. A file the
// last run's pass found gone from its place here as a colleague's move of
// it came, the user's change that took it (a move of its folder) still on
// its way from the watcher when that run ended, is looked for as gone from
// that place, by the notes the pass saved (AppState::gone_before_server_moves,
// loaded first and dropped after the look): found where the folder's move
// took it, that move goes up alone, and the colleague's move stands. Where
// each file found moved is now, with its manifest key, stays for the
// session (AppState::found_moved_at_start). Then for each other manifest entry, in
// key order, its file in the sync folder (never through a link, nothing
// outside the folder), where the user's moves that still wait in the queue
// put it:
//  - there and holding the recorded bytes (the recorded stamp of size, last
//    write and inode, else the hash, tells): unchanged; a file whose bytes
//    were hashed gets its stamp recorded when it is settled (not written in
//    the last seconds), so the next start reads it no more;
//  - there with the bytes the server's file moved on to since the recorded
//    revision (asked of the server): this client's own upload, which went
//    through while the run that sent it ended before recording it;
//    recorded at the server's revision, counted unchanged;
//  - there with other bytes: handed over (`hand_over_local_file`), which
//    queues the upload based on the recorded revision: the server keeps a
//    conflicted copy when its file moved on meanwhile; a failure is a WARN
//    "failed to enqueue local change: ..." and a "sync_error" entry;
//  - gone while the server's file is at the recorded revision: the user
//    deleted it; a delete is queued (expected revision: the recorded one)
//    and recorded as "deleted_local"; gone while the server's file moved on:
//    left, the server's edit comes down; gone on both sides: the entry goes.
//    Gone while the server has moved the file elsewhere at the recorded
//    revision (a colleague's move, or this client's own that the server
//    took just before the client was killed) and nothing is where that
//    move puts it here either: the user deleted it, and its delete goes
//    where it went; the entry goes.
//    An empty folder's entry (no hash) is looked at the same way: gone
//    here while the server's folder is at the recorded revision, it is
//    deleted there too.
// The uploads an earlier run queued are looked at before that
// (reconcile_queued_uploads), and then the conflicted copies the server
// kept of uploads that run sent and did not settle before it ended
// (settle_unsettled_conflicted_uploads); after it, the files made meanwhile
// where the server has a file this folder never held are left to the
// folder's pass (leave_files_never_in_step_to_the_pass).
// Nothing is looked at when the folder holds
// another account's files. The
// manifest is saved when it changed; INFO "start-up look at the sync
// folder: N unchanged, N changed, N moved, N deleted here, N gone on both
// sides".
// `last_run` is the item map as the last run left it (LastRunItems): an
// edited file whose item the server moved elsewhere and edited meanwhile
// (a colleague's move of it or of a folder above it, and an edit) goes
// where the server has the item, as one moved without an edit does, and
// its upload, based on the recorded revision, is kept there as a
// conflicted copy beside the colleague's version.
// Blocking, on the daemon's thread; the engine is held for each look-up and
// queuing, the manifest to copy its entries and to record, never both.
ReconciliationCounts reconcile_local_folder(const DaemonSession& session, const engine::SharedEngine& engine,
                                            LastRunItems last_run = {});

}  // namespace quenzil::app
