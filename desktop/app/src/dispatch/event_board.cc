/*
 * Counts noted events per name and lets a waiter block until a name's count passes a known value.
 * note bumps the count under the mutex and then wakes every waiter on noted_. await_more re-checks
 * the count each time it wakes and returns true only when the wait ends ready. NotingAppHandle
 * forwards each event before noting it.
 */
#include "app/src/dispatch/event_board.h"

#include "base/clock.h"
#include "base/rt/bounded_wait.h"

namespace quenzil::app {

void EventBoard::note(std::string_view name) {
  {
    rt::MutexLock lock(mutex_);
    auto found = counts_.find(name);
    // The map's transparent comparator lets find take the string_view, but a new entry needs its
    // own std::string key.
    if (found == counts_.end()) found = counts_.emplace(std::string(name), 0).first;
    ++found->second;
  }
  // Waiters are woken after the lock is released, so they can take it at once.
  noted_.notify_all();
}

uint64_t EventBoard::seen(std::string_view name) const {
  rt::MutexLock lock(mutex_);
  const auto found = counts_.find(name);
  return found == counts_.end() ? 0 : found->second;
}

bool EventBoard::await_more(std::string_view name, uint64_t count, uint64_t timeout_ms,
                            const rt::CancelToken& stop) const {
  const base::Clock& clock = base::system_clock();
  rt::BoundedWait wait(clock, clock.deadline_after(timeout_ms), stop, mutex_, noted_);
  rt::UniqueLock lock(mutex_);
  return wait.wait(lock, [&]() REQUIRES(mutex_) {
           const auto found = counts_.find(name);
           return found != counts_.end() && found->second > count;
         }) == rt::WaitEnd::kReady;
}

base::Status NotingAppHandle::emit_event(std::string_view event, std::string_view payload_json) {
  base::Status sent = inner_->emit_event(event, payload_json);
  board_->note(event);
  return sent;
}

}  // namespace quenzil::app
