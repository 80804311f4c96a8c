// What may end a call of a SyncServiceClient before the server does: the
// idle limit and the caller's cancellation. The client hands these to each
// SyncCall it starts; SyncCall::wait is the one place where a call waits, so
// both are watched there.
#pragma once

#include <chrono>

#include "base/rt/cancel.h"

namespace quenzil::protocol {

// A call may run as long as it makes progress (an upload or a download of a
// large file takes long), so there is no total deadline; a call on which
// nothing at all happens for this long has stalled and is cancelled, so
// that it holds neither its engine's lock nor the session's other work for
// long (the account requests give up after as long without progress).
inline constexpr std::chrono::milliseconds kDefaultCallIdleLimit = std::chrono::seconds(60);

struct CallOptions {
  // Cancels the call, with status DeadlineExceeded, when no reply or stream
  // message arrives and no message goes out for this long. On the content
  // streams (DownloadRevision, ReadRange) only a message with content
  // counts as one arriving.
  std::chrono::milliseconds idle_limit = kDefaultCallIdleLimit;
  // When it ends (cancelled, or its deadline passed) the call is cancelled
  // wherever it stands; a passed deadline reads as status DeadlineExceeded.
  rt::CancelToken cancel;
};

}  // namespace quenzil::protocol
