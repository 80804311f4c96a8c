// The start of every sync session after the engine is connected and before
// the provider or the watcher starts: the item index is built
// (index_session_spaces, session_assembly.h) and the sync folder's owner is
// recorded. The daemon start calls it once per run, and then applies the
// server's state to the folder (in mirror mode only after its look at the
// folder, so that what the user did while the client was not running is
// known first). Here too: the files an on-demand session finds in the
// folder (mirror mode's downloads, or what the last on-demand session kept),
// which the provider's start turns back into placeholders, and beside them
// what the server lacks, which it takes up.
#pragma once

#include <cstddef>
#include <filesystem>
#include <span>
#include <string>
#include <vector>

#include "app/src/daemon/daemon_session.h"
#include "app/src/state/app_state.h"
#include "app/src/watcher/local_scan.h"
#include "base/error.h"
#include "sync-client/src/engine/shared_engine.h"
#include "sync-client/src/store/local_sync_state.h"

namespace quenzil::app {

// Runs on the daemon's thread; blocks. The engine is held, with the
// session's stop token, from the selection to the index's rebuild: every server
// call of it ends when the session is superseded, and none outlasts the
// calls' idle limit. The failure is the selection's, the selection read's,
// a listing's or a save's, unchanged (the daemon tells a refused sign-in
// by it); items recorded before it stay. A space root that cannot be
// fetched and an owner marker that cannot be written are warnings only.
base::Status bootstrap_session(const DaemonSession& session, const engine::SharedEngine& engine);

struct LeftoverAdoption {
  size_t leftovers = 0;  // the keys handed in
  size_t adopted = 0;    // of those, ordinary files turned into placeholders
  size_t resynced = 0;   // of those, placeholders already, marked in sync again
  size_t edited = 0;     // of those, marked as saves not sent now (mark_unsent_saves)
};

// What the sync folder held before the on-demand service's mount covered
// it, in one walk.
struct FolderBeforeMount {
  // The keys of the ordinary files the item index knows.
  std::vector<std::string> leftover_keys;
  // The files, and folders that hold nothing, the server lacks
  // (server_lacks, creation_retries.h): made while the client did not run,
  // or waiting for the server when it stopped.
  std::vector<LocalFileEntry> waiting_creations;
};

// Lists `sync_root` on the folder itself: called before the on-demand
// service's mount covers it, since through the mount the service's
// placeholders and the files it keeps elsewhere would show too, and every
// folder entered would be listed through the provider. Blocking.
FolderBeforeMount look_before_mount(const AppState& state, const std::filesystem::path& sync_root);

// Through the running provider (none runs: nothing is done), turns the file
// of each key into a placeholder of its index record: in sync where the
// sync manifest knows its bytes as the record's revision, otherwise a local
// edit. A key that is a placeholder already (kept by the last on-demand
// session) is marked in sync again when its bytes are now the record's
// revision. A file left out of sync holds bytes the server does not have
// (edited while the client was stopped): it is marked as a save not sent,
// which the start then sends (unsent_saves.h). Logs what it did; blocking.
LeftoverAdoption adopt_leftover_keys(const AppState& state, std::span<const std::string> keys);

}  // namespace quenzil::app
