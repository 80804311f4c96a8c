#include "app/ondemand/own_write_window.h"

#include <condition_variable>
#include <mutex>

#include "base/clock.h"

namespace quenzil::app {

void OwnWriteWindow::add(const std::filesystem::path& path) {
  state_.write_locked_paths->lock(path);
  paths_.push_back(path);
}

void OwnWriteWindow::close_now() {
  for (const auto& path : paths_) state_.write_locked_paths->unlock(path);
  paths_.clear();
}

void OwnWriteWindow::close_after_quiet_period() {
  if (paths_.empty()) return;
  // Nothing can wake this wait early: it ends when the clock has moved on.
  std::mutex mutex;
  std::condition_variable cv;
  const base::Clock& clock = *state_.clock;
  const uint64_t deadline = clock.deadline_after(kOwnWriteQuietMs);
  {
    base::ClockWait wait(clock, mutex, cv);
    std::unique_lock lock(mutex);
    while (!wait.passed(deadline)) wait.until(lock, deadline);
  }
  close_now();
}

}  // namespace quenzil::app
