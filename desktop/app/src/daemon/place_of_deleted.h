// A move of the user's that the server refused because a colleague deleted
// the moved item (or the folder it was in) meanwhile, in mirror mode: the
// delete wins for what the user only moved. The moved file, or each file
// of the moved folder, that still holds the bytes the manifest recorded for
// it where it was synced goes here too; what the user edited or made there
// stays where the user put it, and the next look at the folder sends it up
// as new. Kept whole, the moved copy went up as new while a second client
// that had moved or renamed the same item sent up its own, and one version
// ended under two names.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/src/mirror_uploads/queued_paths.h"
#include "app/src/state/app_state.h"
#include "sync-client/src/engine/shared_engine.h"

namespace quenzil::app {

struct PlaceOfDeleted {
  // The key the manifest has the item at: its path before the user's
  // queued moves.
  std::string synced;
  // The key where the user's queued moves put it: the refused one and every
  // one queued after it (a later rename of it, a move of a folder above it).
  std::string here;
  bool operator==(const PlaceOfDeleted&) const = default;
};

// The place of the item the queued move `mutation_id` of `moves` (oldest
// first, as QueuedPaths gives them before the queue is sent) moves; none
// when that move is not among them.
std::optional<PlaceOfDeleted> place_of_deleted(const std::vector<QueuedPaths::Move>& moves,
                                               std::string_view mutation_id);

// A file found holding the bytes synced where it was before the user
// moved it: its key, and its stamp when found so.
struct OnlyMoved {
  std::string key;
  LocalStamp stamp;
  bool operator==(const OnlyMoved&) const = default;
};

// The files at and below `place.here` in `root` that hold the bytes the
// manifest records at the same place below `place.synced`: the ones the
// user only moved, in key order. A file edited there, or made there, is
// not one of them.
std::vector<OnlyMoved> files_only_moved(const AppState& state, const std::filesystem::path& root,
                                        const PlaceOfDeleted& place);

// Removes the files `only_moved` (at and below `here`), hidden from the
// file watcher, then the folders at and below `here` that this leaves
// empty and the server has no live folder at. A file whose stamp is no
// longer the one it was found holding the synced bytes with stays: the
// user wrote to it since, and it goes up as new. Blocking: locks the engine
// for each folder.
void remove_files_only_moved(const AppState& state, const engine::SharedEngine& engine,
                             const std::filesystem::path& root, std::string_view here,
                             const std::vector<OnlyMoved>& only_moved);

// Removes the files only moved of each place (files_only_moved), hidden
// from the file watcher, then the folders at and below the place that this
// leaves empty and the server has no live folder at. Blocking: reads the
// files, locks the engine for each folder.
void let_the_deletes_win(const AppState& state, const engine::SharedEngine& engine, const std::filesystem::path& root,
                         const std::vector<PlaceOfDeleted>& places);

// The user's rename of `from` to `to`, a path of no live item, read after
// the folder's pass took a colleague's delete of what was there (the item,
// or a folder above it) and noted what had been synced at paths the rename
// had emptied already (AppState::gone_before_server_deletes). `from` holds
// the rename's old key and the key the manifest had it at, the same when no
// move of a folder above it waits. The delete wins for what the user only
// moved: each noted file at its place below `to` that holds the bytes
// synced is removed (remove_files_only_moved), and its note goes; an edited
// one stays to go up as new, its note gone too; the note of a file not at
// its new place (renamed on, that record still to come) moves there. True
// when nothing is left at `to`. Blocking.
bool let_the_deletes_win_over_rename(const AppState& state, const engine::SharedEngine& engine,
                                     const std::filesystem::path& root, const std::vector<std::string>& from,
                                     std::string_view to);

// The user's move of the live folder `from` to `to`, queued, read after
// the folder's pass took a colleague's delete of files in it (or of a
// folder in it) and noted what had been synced at paths the move had
// emptied already: as let_the_deletes_win_over_rename, the delete wins for
// what the user only moved, but the folder itself stays for its move, even
// when emptied. `from` holds the move's old key and the key the manifest
// had it at. Blocking.
void let_the_deletes_win_in_moved_folder(const AppState& state, const engine::SharedEngine& engine,
                                         const std::filesystem::path& root, const std::vector<std::string>& from,
                                         std::string_view to);

// Forgets the notes of files gone before the server's deletes at and below
// `key`, a path the user removed: nothing of them is left to move.
void forget_gone_before_deletes(const AppState& state, std::string_view key);

}  // namespace quenzil::app
