// What the server sent that the engine could not take (an item whose name
// is not text, a listing that would not end), as the daemon cycle reports
// it: each problem once, as a WARN line and a "sync_error" activity entry,
// and the text the status shows for as long as any remains. The cycle
// keeps one for the session's life.
#pragma once

#include <optional>
#include <set>
#include <string>

#include "app/src/daemon/daemon_session.h"
#include "sync-client/src/engine/shared_engine.h"

namespace quenzil::app {

class ServerProblemReports {
 public:
  // Takes the engine's problems under its lock (held briefly), reports the
  // new ones, and answers the text of the first problem that remains
  // (subject order); none when none does. Blocking, on the daemon's thread.
  std::optional<std::string> report(const DaemonSession& session, const engine::SharedEngine& engine);

 private:
  std::set<std::string> reported_;  // subjects, while their problem remains
};

}  // namespace quenzil::app
