/*
 * Publishes a throttled "syncing" status whose pending count is the files left. Each setter
 * updates its half of the count under the mutex and calls publish(), which may skip. reset()
 * clears both counts and the record of what was last shown, so the next count goes out at once.
 */
#include "app/src/status_publish/files_left_status.h"

#include <utility>

#include "app/src/state/session_generation.h"
#include "app/src/status_publish/emit_status.h"
#include "base/rfc3339_text.h"

namespace quenzil::app {

FilesLeftStatus::FilesLeftStatus(AppState state, std::shared_ptr<AppHandle> app, uint64_t generation,
                                 std::string sync_root_display)
    : state_(std::move(state)), app_(std::move(app)), generation_(generation),
      sync_root_display_(std::move(sync_root_display)) {}

void FilesLeftStatus::set_uploads_left(uint64_t left) {
  rt::MutexLock lock(mutex_);
  uploads_ = left;
  publish();
}

void FilesLeftStatus::set_downloads_left(uint64_t left) {
  rt::MutexLock lock(mutex_);
  downloads_ = left;
  publish();
}

void FilesLeftStatus::reset() {
  rt::MutexLock lock(mutex_);
  uploads_ = 0;
  downloads_ = 0;
  published_ = 0;
}

void FilesLeftStatus::publish() {
  const uint64_t left = uploads_ + downloads_;
  // Zero left is never published, and a repeat of the last published count is skipped.
  if (left == 0 || left == published_) return;
  if (state_.paused->load() || !is_current_session(state_, generation_)) return;
  const uint64_t now_ms = state_.clock->steady_ms();
  // Throttles only after a first publish and above ten left. For example, 1,999 within 250 ms of
  // 2,000 is skipped, while 10 goes at once.
  if (published_ != 0 && left > kFilesLeftShownAtOnce && now_ms - published_at_ms_ < kFilesLeftStatusEveryMs) return;
  // Starts from the cached status, so failed_count, conflict_count and last_sync_at carry over.
  StatusSnapshot shown = state_.status->get();
  shown.state = SyncState::kSyncing;
  shown.pending_count = left;
  shown.last_error.reset();
  shown.sync_root_display = sync_root_display_;
  shown.updated_at = base::rfc3339_now(*state_.clock);
  emit_status(shown, *app_, state_);
  published_ = left;
  published_at_ms_ = now_ms;
}

}  // namespace quenzil::app
