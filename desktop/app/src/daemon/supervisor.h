// Keeps a sync session alive: runs the daemon, and when a run fails tells
// the user the server cannot be reached, waits out a back-off and runs it
// again, for as long as the session is current. The back-off is 5 s at
// first and doubles after each wait that ran its full length, up to 60 s;
// a network change (`reconnect_now`) cuts a wait short and sets it back to
// 5 s. A run that ends cleanly (the session superseded, or its sign-in
// refused) ends the supervisor.
#pragma once

#include <chrono>

#include "app/src/daemon/daemon_session.h"
#include "base/rt/named_thread.h"

namespace quenzil::app {

inline constexpr std::chrono::seconds kFirstBackoff{5};
inline constexpr std::chrono::seconds kLongestBackoff{60};

// The supervisor's loop; returns when the session is over. Blocking, on the
// thread that runs the session.
void run_daemon_supervisor(const DaemonSession& session);

}  // namespace quenzil::app
