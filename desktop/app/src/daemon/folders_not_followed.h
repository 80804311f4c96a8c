// Where the folders the server moved stand in the sync folder while the
// folder's pass has not followed them yet: a client that ended after its
// pull took a colleague's folder rename, before its pass renamed anything,
// finds the folder under its old name, the item map holding the new one.
// The synced files tell it: their manifest keys name the old place, their
// items the new one. The start-up look at the folder puts the targets of
// the user's queued moves where they are here with it; a file moved into
// such a folder is never taken for one moved elsewhere, nor the folder for
// one the user renamed back.
#pragma once

#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "app/src/sync_files/manifest_entries.h"
#include "sync-client/src/engine/sync_engine.h"

namespace quenzil::app {

class FoldersNotFollowed {
 public:
  // Whether the sync folder holds anything at a key.
  using HeldHere = std::function<bool(const std::string& key)>;

  // From the manifest's file entries (key, entry) and the live files of
  // `engine`'s item map found by their revisions: an item at S/T whose
  // entry is at L/T (T the names they share at the end, one at least) tells
  // that the server's folder S is at L here, when the folder holds nothing
  // at S but something at L, and the item map has nothing at L (the server
  // has no folder of the old name); of the names they share at the end, T
  // takes as many as that leaves true (a folder moved into another under
  // its own name shares that name too). A file a colleague moved on its own
  // into the moved folder tells a place that is not, and is not counted.
  // A folder told at two places is left out. requires: `engine` held
  // locked.
  FoldersNotFollowed(engine::SyncEngine& engine, const std::vector<std::pair<std::string, ManifestEntry>>& entries,
                     const HeldHere& held_here);

  // `path` (as the item map has it) with the innermost of these folders at
  // or above it put where it is here; `path` itself when there is none.
  std::string here(std::string_view path) const;

  bool none() const { return here_.empty(); }

 private:
  std::map<std::string, std::string, std::less<>> here_;  // server's path -> where it is here
};

}  // namespace quenzil::app
