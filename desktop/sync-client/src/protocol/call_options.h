// How every call of a SyncServiceClient is watched while it runs. The client
// hands these to each SyncCall it starts; SyncCall::wait is the one place
// where a call waits, so whatever may end a call early is checked there.
#pragma once

#include <chrono>

namespace quenzil::protocol {

// A call may run as long as it makes progress (an upload or a download of a
// large file takes long), so there is no total deadline; a call on which
// nothing at all happens for this long is cancelled instead of holding its
// engine's lock for good.
inline constexpr std::chrono::milliseconds kDefaultCallIdleLimit = std::chrono::minutes(10);

struct CallOptions {
  // Cancels the call, with status DeadlineExceeded, when no reply or stream
  // message arrives and no message goes out for this long.
  std::chrono::milliseconds idle_limit = kDefaultCallIdleLimit;
};

}  // namespace quenzil::protocol
