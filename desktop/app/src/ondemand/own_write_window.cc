#include "app/src/ondemand/own_write_window.h"

#include "base/clock.h"
#include "base/rt/mutex.h"

namespace quenzil::app {

void OwnWriteWindow::add(const std::filesystem::path& path) {
  state_.write_locked_paths->lock(path);
  paths_.push_back(path.native());
}

void OwnWriteWindow::close_now() {
  for (const std::string& path : paths_) state_.write_locked_paths->unlock(std::filesystem::path(path));
  paths_.clear();
}

void OwnWriteWindow::close_after_quiet_period() {
  if (paths_.empty()) return;
  close_at(state_.clock->deadline_after(kOwnWriteQuietMs));
}

void OwnWriteWindow::close_at(uint64_t deadline) {
  if (paths_.empty()) return;
  // Nothing can wake this wait early: it ends when the clock has moved on.
  rt::Mutex mutex;
  rt::CondVar cv;
  const base::Clock& clock = *state_.clock;
  {
    base::ClockWait wait(clock, mutex.native(), cv.native());
    rt::UniqueLock lock(mutex);
    while (!wait.passed(deadline)) wait.until(lock.native(), deadline);
  }
  close_now();
}

}  // namespace quenzil::app
