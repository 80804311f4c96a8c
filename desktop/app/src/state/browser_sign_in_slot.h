// The browser sign-in that runs, if one does: the sign-in takes a ticket
// when it starts and gives it back when it ends, and the web interface's
// `cancel_external_login` cancels it through here. One runs at a time: a
// new one cancels the one before.
#pragma once

#include <cstdint>
#include <optional>

#include "base/rt/cancel.h"
#include "base/rt/mutex.h"

namespace quenzil::app {

class BrowserSignInSlot {
 public:
  struct Ticket {
    uint64_t id = 0;
    rt::CancelToken stop;  // cancelled when the sign-in is to end
  };

  // A new sign-in's ticket; the sign-in that ran (if any) is cancelled.
  Ticket begin();
  // The sign-in of `ticket` has ended; a later sign-in's ticket stays.
  void end(const Ticket& ticket);
  // Cancels the sign-in that runs; whether one ran.
  bool cancel();

 private:
  rt::Mutex mutex_;
  uint64_t last_id_ GUARDED_BY(mutex_) = 0;
  std::optional<Ticket> running_ GUARDED_BY(mutex_);
};

}  // namespace quenzil::app
