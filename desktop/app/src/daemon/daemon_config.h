// The fixed settings a sync session runs with: the download limit of what
// the session itself fetches, the retry rule of the queued local changes,
// and how long the daemon waits for a wake-up before it asks the server
// anyway. The start-up task and spawn_daemon make one per session; tests
// shorten the poll.
#pragma once

#include <chrono>
#include <cstdint>

#include "sync-client/src/store/retry_policy.h"

namespace quenzil::app {

inline constexpr std::chrono::milliseconds kDefaultPollInterval = std::chrono::seconds(10);

struct DaemonConfig {
  // Bytes per second; 0 = no limit.
  uint64_t download_limit = 0;
  store::RetryPolicy retry_policy = store::default_retry_policy();
  std::chrono::milliseconds poll_interval = kDefaultPollInterval;
  bool operator==(const DaemonConfig&) const = default;
};

}  // namespace quenzil::app
