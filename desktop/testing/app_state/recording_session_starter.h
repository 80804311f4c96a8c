// A session starter for tests: records each session it is asked to start
// (the account, the download limit, the generation) and runs nothing.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "app/src/state/session_starter.h"
#include "base/rt/mutex.h"

namespace quenzil::app::testkit {

struct StartedSession {
  std::string server_url;
  std::string sync_root;
  uint64_t download_limit = 0;
  uint64_t generation = 0;
  bool operator==(const StartedSession&) const = default;
};

class RecordingSessionStarter final : public SessionStarter {
 public:
  void start(std::shared_ptr<AppHandle> app, const AppState& state, AuthConfig auth, uint64_t download_limit,
             uint64_t generation) override;

  std::vector<StartedSession> started() const;

 private:
  mutable rt::Mutex mutex_;
  std::vector<StartedSession> started_ GUARDED_BY(mutex_);
};

}  // namespace quenzil::app::testkit
