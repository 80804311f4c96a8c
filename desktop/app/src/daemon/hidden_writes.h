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
#include "app/src/watcher/watch_backlog.h"

namespace quenzil::app {

// Takes the files the last mirror pass placed (AppState::placed_by_pass)
// and adds, after `records`, a Changed record for each that is no longer
// as the pass left it (its size, write time or inode moved: written or
// replaced since), a Removed record for each that is gone, but for one
// whose rename from that very key is among `records` (the watcher saw it
// after all: renamed before the pass hid it, or once it showed again). A
// gone file
// that the watcher reported under a new name, as a new file (its file,
// where the renames recorded after that report took it, has the inode the
// pass left), was renamed by the user: a Renamed record from its old name
// takes the report's place, ahead of the user's later moves, with the
// report kept behind it when the file was written too. Sent up as a new
// file, it would leave the item to come down again at its old name.
// A gone file while `watcher` still has changes or records on their way
// gets no record yet: it stays with the placed files for the next cycle,
// as its record of a rename may be among them. Whether a file waits so:
// until its look, it is gone with a change of the user's on its way.
// Blocking (a look at each file), on the daemon's thread.
bool add_changes_made_while_hidden(const DaemonSession& session, std::vector<LocalChange>& records,
                                   const WatchBacklog* watcher = nullptr);

}  // namespace quenzil::app
