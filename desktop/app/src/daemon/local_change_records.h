// The first step of a mirror-mode cycle: the file watcher's records turned
// into queued changes. A changed file is handed to the local change
// handling (one gone from its path by then, when the record of where it
// went comes, in that cycle or a later one); a removed path becomes a
// delete of the live item there, at the revision the manifest says this
// client had, and only when it synced that
// path (a folder's delete replaces the queued deletes of what it held, a
// file's the upload of its edit still waiting); a renamed path a move of
// the live item to its new folder (or of the item
// this client synced there, when the server has moved it on meanwhile),
// made on the server first when it has none there yet, or, for a path no live item
// has or whose live file stands at it again as this client synced it (the
// renamed file was another, one of the user's), the upload of what is now
// at the new path, but for what the user
// only renamed as a colleague deleted it, the folder's pass having taken
// the delete first: that goes, also from a live folder the user moved as a
// colleague deleted what was in it (place_of_deleted.h); a folder's move also
// records where the files the folder's pass had seen leave under a
// colleague's move of them went with it (files_moved_with_folder.h). A new
// file renamed or removed while its upload still waits leaves no upload
// under its old name (nor where a colleague moved its folder, when the
// folder's pass left the folder here behind that move); an item moved to a path where a new file's upload
// waits (the same file reported there first, or one the move replaced)
// takes that upload's place; so does a removed synced file whose bytes a
// new file's waiting upload holds (moved into a folder made just before,
// the watcher saw only its old name go).
// A new folder holding the files synced in a folder whose removal queued
// its delete, not sent yet, is that folder moved (the watcher read the move
// as a removal and a new folder): the delete gives way to the folder's move.
// A synced file handed over at its place with the very bytes synced there
// takes back the delete of its item still waiting (renamed away and
// straight back, the first rename reported as a removal and a new file);
// so does a synced file renamed with those bytes (the start-up look having
// found it gone as the user moved it).
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/src/daemon/daemon_session.h"
#include "app/src/watcher/local_change.h"
#include "base/error.h"
#include "sync-client/src/engine/shared_engine.h"

namespace quenzil::app {

// What the local steps of one cycle added up to.
struct CycleTally {
  uint64_t enqueued = 0;
  // The last failure's text: the cycle's error.
  std::optional<std::string> error;
};

class UntrackedDiscovery;

// Each record in order, under the engine's lock briefly per lookup and
// queuing: a queued delete or move records "deleted_local" or
// "moved_local"; a failure is a WARN "failed to enqueue local change: ...",
// a "sync_error" entry and the tally's error. With `memory`, a file handed
// over (a changed file, an untracked one renamed into place) is remembered
// there: one whose hand-over failed is reported only at its first failure
// and retried when its failure passes (UntrackedDiscovery::take_failure).
// Blocking, on the daemon's thread.
void queue_local_changes(const DaemonSession& session, const engine::SharedEngine& engine,
                         std::vector<LocalChange> records, CycleTally& tally, UntrackedDiscovery* memory = nullptr);

// Whether a hand-over failed because the server has no folder it went into
// any more (a colleague deleted it, or the folder the user moved it into,
// meanwhile): not a lasting refusal. The pull brings that delete, and the
// next look at the folder sends the file or folder up again, with its
// folders made again.
bool folder_went_on_the_server(const base::Error& failure);

// The folder at `path` (key `key`) made on the server when the server has
// no live item there: the folders above it that the server lacks first (as
// for a new file's folder), then itself, under the placement rules; true
// when it was made. Refused: a name that cannot go to the server (put in
// the failed list, refused_names.h), a folder at the top of the sync
// folder (the top-level text), one whose top folder the server lacks
// (the could-not-match text), a placement refusal, here or for a folder
// above it the server lacks; the failure of a creation is returned
// unchanged. A refusal that lasts (is_lasting_failure) is put
// into the failed list with the folder's key and the reason, as for a
// file; once the folder is made, or the server has it, a refusal of it an
// earlier try left there (its folder above deleted on the server just
// then, say) goes. Blocking; the engine's lock for each look and creation.
base::Result<bool> make_server_folder(const DaemonSession& session, const engine::SharedEngine& engine,
                                      const std::filesystem::path& path, std::string_view key);

// Queues the move of the item `item_id` (at `revision`, the one the user
// had) to `to` (a key), making the folders the server lacks on the way as
// a renamed path's move does. False when `to` has no folder to go into.
// The item's moves the server refused before leave the failed list: this
// one takes the item where the user has it now.
base::Result<bool> queue_local_move(const DaemonSession& session, const engine::SharedEngine& engine,
                                    std::string item_id, std::optional<std::string> revision, std::string_view to);

// A new file at `path` (key `key`) in a folder the folder's pass left
// here behind a colleague's move of it (AppState::folders_moved_away) goes
// where the server has the folder now, hidden from the watcher: `path` and
// `key` then name it there. Handed over where it was, it would go up into
// the old folder made again. A file with the bytes the manifest records,
// at the item's revision, for the file the folder's pass brought down
// there, which holds them still, is that file come down twice (the run
// that first placed it here ended before recording it): it is removed
// here, hidden from the watcher, and `path` and `key` name the one there.
// A new file of other bytes whose name there that file holds (edited since
// it came down, here or on the server, or the user's own) goes beside it
// under this client's conflicted-copy name, and the conflict is pending
// for the user; no upload of a new file to that name waiting.
// Nothing moves for a file in no such folder, or when the server has a
// folder at the old path again or the moved one no more (the note then
// goes). Blocking; the engine's lock for the look.
void follow_folder_moved_away(const DaemonSession& session, const engine::SharedEngine& engine,
                              std::filesystem::path& path, std::string& key);

// The file at `path` handed to the session's local change handling: true
// when an upload was queued. Without one nothing is queued (DEBUG line).
// A file refused for a lasting reason (is_lasting_failure) is put
// into the failed list with its key and the reason ("KEY: REASON",
// record_refusal); one that goes through leaves it.
base::Result<bool> hand_over_local_file(const DaemonSession& session, const engine::SharedEngine& engine,
                                        const std::filesystem::path& path, std::string_view key);

}  // namespace quenzil::app
