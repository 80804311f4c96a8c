// The renames and moves the user made in the sync folder while the client
// was not running (stopped, or killed before its watcher's records were
// turned into queued changes), found at the next start: a synced file gone
// from its path whose very bytes stand at a path nothing tracks is that
// file, moved. A folder whose synced files all went to one new folder under
// the same names (the folder renamed or moved) is one move of the folder,
// never a delete of each file and an upload of each again.
#pragma once

#include <map>
#include <set>
#include <string>
#include <vector>

#include "app/src/daemon/daemon_session.h"
#include "app/src/sync_files/manifest_hash.h"
#include "app/src/watcher/local_change.h"
#include "sync-client/src/engine/shared_engine.h"

namespace quenzil::app {

// A synced file the folder no longer holds where the queued moves put it.
struct GoneFile {
  std::string key;        // the manifest's key
  std::string local_key;  // where it was in the folder
  ManifestHash sha256;    // the bytes the manifest recorded
};

struct MovesWhileStopped {
  // As the watcher would have reported them: the folders' moves first,
  // outermost first, then each file's move that its folder's move does
  // not make, from where the folder's move takes it, with the manifest's
  // key of the file (its item is found by what was synced there, also
  // when the server has moved or renamed it since).
  std::vector<LocalChange> records;
  // The manifest keys of the gone files found moved.
  std::set<std::string> moved_keys;
  // Where each of them was found, with its manifest key.
  std::map<std::string, std::string> found_at;
};

// Matches `gone` against the regular files below the sync folder whose key
// is neither in `tracked` (the local keys of the manifest's entries) nor a
// live item's (where the queued moves put it), by their bytes: each found
// file is one gone file at most, preferring one of the same name, then one
// whose path ends the same. A file of no bytes is never taken for a moved
// one. Blocking: every found file is read once; the engine's lock is held
// for one look at the items.
MovesWhileStopped find_moves_while_stopped(const DaemonSession& session, const engine::SharedEngine& engine,
                                           const std::vector<GoneFile>& gone, const std::set<std::string>& tracked);

}  // namespace quenzil::app
