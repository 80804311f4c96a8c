/*
 * Keeps at most one running sign-in ticket under mutex_, with ids counting up from 1; tokens are
 * cancelled only after the lock is released.
 */
#include "app/src/state/browser_sign_in_slot.h"

#include <utility>

namespace quenzil::app {

BrowserSignInSlot::Ticket BrowserSignInSlot::begin() {
  Ticket ticket{0, rt::CancelToken::cancellable()};
  std::optional<Ticket> before;
  {
    rt::MutexLock lock(mutex_);
    ticket.id = ++last_id_;
    before = std::exchange(running_, ticket);
  }
  // A sign-in that is still running loses its slot, so only its own token is cancelled.
  if (before) before->stop.cancel();
  return ticket;
}

void BrowserSignInSlot::end(const Ticket& ticket) {
  rt::MutexLock lock(mutex_);
  // Ids are compared so that an older sign-in ending late cannot clear a newer one's ticket.
  if (running_ && running_->id == ticket.id) running_.reset();
}

bool BrowserSignInSlot::cancel() {
  std::optional<Ticket> running;
  {
    rt::MutexLock lock(mutex_);
    running = std::exchange(running_, std::nullopt);
  }
  if (!running) return false;
  running->stop.cancel();
  return true;
}

}  // namespace quenzil::app
