// Hides the client's own writes in the sync folder from the file watcher:
// paths join the state's WriteLockedPaths before the first change and leave
// it a quiet period after the last, so the watcher's late events about them
// are dropped too. On a busy machine the watcher may read those events only
// after the quiet period: past it, the paths stay locked until the watcher
// has no change on its way (WriteLockedPaths::watcher), at most
// kOwnWriteSettleMostMs longer, so that a folder the user keeps busy
// cannot hide them for long. Hydration and eviction open one per operation.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "app/src/state/app_state.h"

namespace quenzil::app {

// How long paths stay locked after the last write.
inline constexpr uint64_t kOwnWriteQuietMs = 500;
// How long past the quiet period paths stay locked at most while the
// watcher still has changes on their way.
inline constexpr uint64_t kOwnWriteSettleMostMs = 10'000;

class OwnWriteWindow {
 public:
  explicit OwnWriteWindow(AppState state) : state_(std::move(state)) {}
  OwnWriteWindow(const OwnWriteWindow&) = delete;
  OwnWriteWindow& operator=(const OwnWriteWindow&) = delete;
  // Unlocks whatever is still locked, at once.
  ~OwnWriteWindow() { close_now(); }

  // Locks `path` until the window closes.
  void add(const std::filesystem::path& path);
  // Unlocks every path now: the operation failed, nothing more will happen.
  void close_now();
  // Waits the quiet period on the state's clock, then unlocks every path.
  void close_after_quiet_period();
  // Waits until the state's clock reaches `deadline` (steady_ms) and the
  // watcher has settled (or the bound past the deadline came), then unlocks
  // every path.
  void close_at(uint64_t deadline);
  // Unlocks every path when the window, its quiet period ending at
  // `deadline`, may close now; never waits. Whether it is closed.
  bool close_if_due(uint64_t deadline);
  bool empty() const { return paths_.empty(); }

 private:
  // Whether the paths may go at `now`: the deadline passed and the watcher
  // has nothing on its way, or the bound past the deadline came.
  bool may_close(uint64_t deadline, uint64_t now) const;

  AppState state_;
  // As written, not as std::filesystem::path: a path object also keeps a
  // list of its components, and a mirror pass's window holds thousands.
  std::vector<std::string> paths_;
};

}  // namespace quenzil::app
