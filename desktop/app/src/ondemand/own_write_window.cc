/*
 * Unlocks a window's paths from the state's WriteLockedPaths in one of three ways: at once, after
 * a blocking wait on the state's clock, or when the caller polls. The blocking and polling ways
 * share may_close. It keeps the paths locked past the deadline only while the watcher has changes
 * on their way, and never beyond kOwnWriteSettleMostMs.
 */
#include "app/src/ondemand/own_write_window.h"

#include <memory>

#include "base/clock.h"
#include "base/rt/mutex.h"
#include "base/rt/notify.h"

namespace quenzil::app {

void OwnWriteWindow::add(const std::filesystem::path& path) {
  state_.write_locked_paths->lock(path);
  // Locking comes first, so the path is hidden before the caller writes. A path added twice is
  // stored twice, so close_now calls unlock for it twice.
  paths_.push_back(path.native());
}

void OwnWriteWindow::close_now() {
  for (const std::string& path : paths_) state_.write_locked_paths->unlock(std::filesystem::path(path));
  paths_.clear();
}

void OwnWriteWindow::close_after_quiet_period() {
  // An empty window has nothing to hide, so it neither reads the clock nor blocks.
  if (paths_.empty()) return;
  close_at(state_.clock->deadline_after(kOwnWriteQuietMs));
}

bool OwnWriteWindow::may_close(uint64_t deadline, uint64_t now) const {
  if (now < deadline) return false;
  // Once the bound is reached the watcher is not asked. With the deadline at 1500 and now at
  // 11500, this returns true even while the watcher is reading.
  if (now - deadline >= kOwnWriteSettleMostMs) return true;
  const std::shared_ptr<WatcherProgress> watcher = state_.write_locked_paths->watcher();
  // With no watcher registered, no late events can arrive, so the deadline alone decides.
  return watcher == nullptr || !watcher->changes_on_their_way();
}

void OwnWriteWindow::close_at(uint64_t deadline) {
  if (paths_.empty()) return;
  const base::Clock& clock = *state_.clock;
  {
    // Nothing can wake this wait early: it ends when the clock has moved on.
    rt::Mutex mutex;
    rt::CondVar cv;
    base::ClockWait wait(clock, mutex.native(), cv.native());
    rt::UniqueLock lock(mutex);
    while (!wait.passed(deadline)) wait.until(lock.native(), deadline);
  }
  // Then until the watcher has read what the kernel held, or the bound.
  const uint64_t most = deadline + kOwnWriteSettleMostMs;
  const auto settled = std::make_shared<rt::Notify>();
  // Each pass reads the clock and the watcher again, so a watcher cleared in the meantime is
  // noticed. Each wait lasts at most the time left until most: with the deadline at 1500 and now
  // at 1600, that is 9900 ms.
  for (uint64_t now = clock.steady_ms(); !may_close(deadline, now); now = clock.steady_ms()) {
    const std::shared_ptr<WatcherProgress> watcher = state_.write_locked_paths->watcher();
    if (watcher == nullptr) break;
    watcher->wake_when_settled(settled);
    // A timeout means the bound came while the watcher was still busy, so the loop stops and the
    // paths are unlocked anyway.
    if (settled->wait_for(clock, most - now) == rt::NotifyWait::kTimedOut) break;
  }
  close_now();
}

bool OwnWriteWindow::close_if_due(uint64_t deadline) {
  if (paths_.empty()) return true;
  // Reads the clock once and never waits. A caller that gets false has to ask again later with the
  // same deadline.
  if (!may_close(deadline, state_.clock->steady_ms())) return false;
  close_now();
  return true;
}

}  // namespace quenzil::app
