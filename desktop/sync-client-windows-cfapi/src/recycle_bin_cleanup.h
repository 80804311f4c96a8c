// Removes an item from the Recycle Bin once it has been deleted on the
// server: the file manager moves a deleted file there, and restoring it
// from there would bring back a file the server no longer has. The rename
// task starts one short-lived thread per item (it waits for the "$R" entry
// to appear, so it may not run on the pool); the provider owns the threads
// and stops those still running when it goes away.
#pragma once

#include <chrono>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/clock.h"
#include "base/rt/cancel.h"
#include "base/rt/mutex.h"
#include "base/rt/named_thread.h"
#include "sync-client-windows-cfapi/platform/platform.h"
#include "sync-client-windows-cfapi/src/recycle_bin.h"

namespace quenzil::cfapi {

// Whether `path` names an entry directly in one user's folder of the
// Recycle Bin ([drive]\$Recycle.Bin\<folder>\<name>), with no "." or ".."
// that would lead out of it. Nothing else is ever removed.
bool resolves_inside_recycle_bin(std::string_view path);

// The body of one clean-up thread: up to 10 attempts a second apart, each
// removing the "$R" entry once it is there (a folder with everything in it)
// and then its "$I" companion. `stop` ends the waits early.
void remove_from_recycle_bin(platform::Platform& platform, const base::Clock& clock, const rt::CancelToken& stop,
                             const RecycleBinPaths& paths, std::string_view relative);

class RecycleBinCleanup {
 public:
  RecycleBinCleanup(platform::Platform& platform, const base::Clock& clock) : platform_(platform), clock_(clock) {}
  // Stops the threads still waiting and joins them.
  ~RecycleBinCleanup();
  RecycleBinCleanup(const RecycleBinCleanup&) = delete;
  RecycleBinCleanup& operator=(const RecycleBinCleanup&) = delete;

  // Starts the thread for the item that was at `relative`. Paths that do
  // not resolve inside the Recycle Bin are refused and logged.
  void spawn_recycle_bin_cleanup(RecycleBinPaths paths, std::string relative);

  // Waits until every thread started so far has ended; false when `bound`
  // passed first.
  bool wait_idle(std::chrono::milliseconds bound);

 private:
  struct Running {
    // Read and written under mutex_ (a field here cannot name its owner's
    // lock for the analysis).
    std::shared_ptr<bool> done;
    rt::NamedThread thread;
  };

  platform::Platform& platform_;
  const base::Clock& clock_;
  rt::Mutex mutex_;
  rt::CondVar finished_;
  std::vector<Running> running_ GUARDED_BY(mutex_);
};

}  // namespace quenzil::cfapi
