// What the user did to a file while the mirror pass hid its path from the
// file watcher: the pass hides each path it writes until a quiet period
// after its batch is recorded, so that its own writes are not taken for the
// user's, and the watcher drops whatever happens there meanwhile. The pass
// keeps how it left each file it placed; the next cycle compares the
// folder with that and takes a difference as the watcher would have.
#pragma once

#include <vector>

#include "app/src/daemon/daemon_session.h"
#include "app/src/watcher/local_change.h"

namespace quenzil::app {

// Takes the files the last mirror pass placed (AppState::placed_by_pass)
// and adds, after `records`, a Changed record for each that is no longer
// as the pass left it (its size, write time or inode moved: written or
// replaced since), a Removed record for each that is gone. Blocking (a look
// at each file), on the daemon's thread.
void add_changes_made_while_hidden(const DaemonSession& session, std::vector<LocalChange>& records);

}  // namespace quenzil::app
