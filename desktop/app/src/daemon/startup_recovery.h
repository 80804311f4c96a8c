// The daemon start's recovery of local copies that went missing while the
// client did not run: in mirror mode every live file the engine knows must
// be in the sync folder, in on-demand mode every pinned one; each missing
// one is downloaded again. Files of other states are left to the provider,
// which fetches them when they are opened, without a look at them (through
// the mount a look would have the provider list their folders).
#pragma once

#include <cstdint>

#include "app/src/daemon/daemon_session.h"
#include "sync-client/src/engine/shared_engine.h"

namespace quenzil::app {

struct RecoveryCounts {
  uint64_t ok = 0;             // live files looked at whose local copy is there
  uint64_t redownloaded = 0;   // downloads started, failed ones included
  uint64_t left = 0;           // on demand: files not pinned, left to the provider
  bool operator==(const RecoveryCounts&) const = default;
};

// One file at a time, each download through the same path as a user's
// "make available" (a part file checked and renamed into place, recorded in
// the manifest and the item's status), its bytes paced under the download
// limit. A failed download is a warning; a superseded session ends the
// running download and its waits at once and stops. Saves the manifest at
// the end and logs the counts. Blocking.
RecoveryCounts recover_missing_local_copies(const DaemonSession& session, const engine::SharedEngine& engine);

}  // namespace quenzil::app
