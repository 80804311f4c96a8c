#include "app/src/watcher/watch_backlog.h"

#include <sys/ioctl.h>

#include <algorithm>
#include <utility>

namespace quenzil::app {

void WatchBacklog::set_kernel_queue(int inotify_fd) {
  rt::MutexLock lock(queue_mutex_);
  kernel_queue_ = inotify_fd;
}

bool WatchBacklog::kernel_queue_holds_events() const {
  rt::MutexLock lock(queue_mutex_);
  if (kernel_queue_ < 0) return false;
  int unread = 0;
  return ::ioctl(kernel_queue_, FIONREAD, &unread) == 0 && unread > 0;
}

void WatchBacklog::set_reading(bool reading) {
  reading_.store(reading);
  if (!reading) wake_if_settled();
}

void WatchBacklog::event_done() {
  events_.fetch_sub(1);
  wake_if_settled();
}

WatchBacklog::~WatchBacklog() {
  rt::MutexLock lock(mutex_);
  for (const std::shared_ptr<rt::Notify>& wake : wakes_) wake->withdraw_promise();
}

void WatchBacklog::wake_when_settled(std::shared_ptr<rt::Notify> wake) {
  if (wake) {
    rt::MutexLock lock(mutex_);
    if (std::find(wakes_.begin(), wakes_.end(), wake) == wakes_.end()) {
      wake->promise();
      wakes_.push_back(std::move(wake));
    }
  }
  // Settled before the wake-up was asked for: nobody else would give it.
  wake_if_settled();
}

// Settled when nothing is on its way. The kernel's queue counts: the reader
// wakes for what it holds and, once it has read it, comes here again.
void WatchBacklog::wake_if_settled() {
  if (changes_on_their_way()) return;
  std::vector<std::shared_ptr<rt::Notify>> wakes;
  {
    rt::MutexLock lock(mutex_);
    wakes.swap(wakes_);
  }
  for (const std::shared_ptr<rt::Notify>& wake : wakes) wake->keep_promise();
}

}  // namespace quenzil::app
