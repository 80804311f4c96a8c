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

// The keys of the files at and below `place.here` in `root` that hold the
// bytes the manifest records at the same place below `place.synced`: the
// ones the user only moved, in key order. A file edited there, or made
// there, is not one of them.
std::vector<std::string> files_only_moved(const AppState& state, const std::filesystem::path& root,
                                          const PlaceOfDeleted& place);

// Removes the files only moved of each place (files_only_moved), hidden
// from the file watcher, then the folders at and below the place that this
// leaves empty and the server has no live folder at. Blocking: reads the
// files, locks the engine for each folder.
void let_the_deletes_win(const AppState& state, const engine::SharedEngine& engine, const std::filesystem::path& root,
                         const std::vector<PlaceOfDeleted>& places);

}  // namespace quenzil::app
