// The manifest's side of a local rename or move the server took: the entry
// of the moved file, or the entries of everything below a moved folder, go
// to the path the user moved it to, where the file is. The folder's pass
// then finds the file by its path even when the server has moved on since
// (a colleague's edit, or a move of a folder above it, in the same moment),
// and takes away what the colleague replaced rather than leaving it behind
// to go up again as a new file. A pending conflict of a moved file, or of
// its conflicted copy, follows it there. The mirror-mode drain calls it
// after the queue's pass, with the moves taken before it (the item map then
// still holds the paths the folder had).
#pragma once

#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "app/src/mirror_uploads/queued_paths.h"
#include "app/src/state/app_state.h"
#include "app/src/sync_files/manifest_entries.h"
#include "app/src/watcher/watch_backlog.h"

namespace quenzil::app {

// The manifest's entries at and below the `from` of each of `moves`, as
// they are before the queue's pass, by key: an upload of a new file at a
// moved file's old name that goes up in the same pass records itself
// there before the move is recorded.
using EntriesBeforeMoves = std::map<std::string, ManifestEntry, std::less<>>;
EntriesBeforeMoves entries_before_moves(const AppState& state, const std::vector<QueuedPaths::Move>& moves);

// For each move of `moves` (oldest first) whose mutation id is in `applied`:
// the entries at its `from` and below move to `to` and below, keeping their
// revision, hash and stamp, unless `to` has an entry already. An entry moves
// only while nothing is at its old path in `sync_root` (or only what another
// of the moves taken put there: a file moved onto the name the moved one
// left) and the file at its new one (carried on by a later of the moves
// taken: the folder moved after the file in it) holds its bytes (its
// stamp, else its hash, tells): a file the folder's pass brought back to the old path since
// (a colleague's newer revision) keeps its entry there, and a file edited as
// it was moved keeps none, so the pass finds the edit by the old entry and
// sends it up. The
// manifest is saved when one moved (a failed save is a warning). An entry
// that another file took over at the old path in the pass (a new file put
// at the moved file's old name, uploaded after the move) leaves its entry
// there, and the moved file is recorded at its new path by the entry
// `before` the pass held, when it holds those bytes. A file at the old path
// that none of this explains while `watcher` (none: no watcher) still has
// the user's changes on their way is one the user put there after the move,
// whose record is still coming (the cycle read the rename alone): the entry
// moves, unless the client itself is writing that path (the pass bringing
// a colleague's file back). A folder a taken move left empty here, with
// nothing recorded in it, is recorded as a folder in step (not a space's
// own): the pass then removes it once the server has nothing at its path
// (a colleague renamed or deleted it meanwhile). A pending conflict whose
// file or copy an entry moved with names it at its new path
// (follow_conflict_move), and the conflicts are saved then. Blocking: reads
// the moved files, locks the manifest, then the conflicts.
void record_accepted_moves(const AppState& state, const std::filesystem::path& sync_root,
                           const std::vector<QueuedPaths::Move>& moves, const EntriesBeforeMoves& before,
                           const std::vector<std::string>& applied, const WatchBacklog* watcher = nullptr);

}  // namespace quenzil::app
