/*
 * Records the server URL, the sync root as text, the download limit and the generation of each
 * start call under a mutex; the app handle and the state are ignored and no session runs.
 */
#include "testing/app_state/recording_session_starter.h"

namespace quenzil::app::testkit {

void RecordingSessionStarter::start(std::shared_ptr<AppHandle>, const AppState&, AuthConfig auth,
                                    uint64_t download_limit, uint64_t generation) {
  rt::MutexLock lock(mutex_);
  started_.push_back(StartedSession{auth.server_url, auth.sync_root.string(), download_limit, generation});
}

std::vector<StartedSession> RecordingSessionStarter::started() const {
  rt::MutexLock lock(mutex_);
  return started_;
}

}  // namespace quenzil::app::testkit
