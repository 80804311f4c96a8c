// While a cycle moves files the status says so: "syncing", with the number
// of files still to go (the queued changes not yet pushed and the server's
// files not yet downloaded) as its pending count, which the window shows
// as "Syncing N files…". The daemon's cycle tells it both numbers as they
// change; the cycle's own status at its end says where things stand then.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "app/src/state/app_handle.h"
#include "app/src/state/app_state.h"
#include "base/rt/mutex.h"

namespace quenzil::app {

// A new count is published at most this often, so that a fast queue of
// thousands of small files is not thousands of status events; but at once
// when it follows a count of nothing, or when few files are left (the last
// of a queue may be a large one, and the count must not stand wrong while
// it goes).
inline constexpr uint64_t kFilesLeftStatusEveryMs = 250;
inline constexpr uint64_t kFilesLeftShownAtOnce = 10;

// Publishes the last status published, as "syncing" with the files left as
// its pending count, the session's sync folder, no error and a fresh time;
// the other counts and the last sync stay as that status had them. Never
// while the user has paused syncing, once the session of `generation` has
// ended, or with nothing left. Safe from any thread; it takes the status
// lock only while it publishes, and no other lock.
class FilesLeftStatus {
 public:
  FilesLeftStatus(AppState state, std::shared_ptr<AppHandle> app, uint64_t generation,
                  std::string sync_root_display);

  void set_uploads_left(uint64_t left) EXCLUDES(mutex_);
  void set_downloads_left(uint64_t left) EXCLUDES(mutex_);
  // The cycle ended: nothing is counted until it is told again, and the
  // next count is published at once.
  void reset() EXCLUDES(mutex_);

 private:
  void publish() REQUIRES(mutex_);

  const AppState state_;
  const std::shared_ptr<AppHandle> app_;
  const uint64_t generation_;
  const std::string sync_root_display_;
  rt::Mutex mutex_;
  uint64_t uploads_ GUARDED_BY(mutex_) = 0;
  uint64_t downloads_ GUARDED_BY(mutex_) = 0;
  // The count last published (0: none since the last reset) and when.
  uint64_t published_ GUARDED_BY(mutex_) = 0;
  uint64_t published_at_ms_ GUARDED_BY(mutex_) = 0;
};

}  // namespace quenzil::app
