// Hides the client's own writes in the sync folder from the file watcher:
// paths join the state's WriteLockedPaths before the first change and leave
// it a quiet period after the last, so the watcher's late events about them
// are dropped too. Hydration and eviction open one per operation.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "app/src/state/app_state.h"

namespace quenzil::app {

// How long paths stay locked after the last write.
inline constexpr uint64_t kOwnWriteQuietMs = 500;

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
  // Waits until the state's clock reaches `deadline` (steady_ms), then
  // unlocks every path.
  void close_at(uint64_t deadline);
  bool empty() const { return paths_.empty(); }

 private:
  AppState state_;
  // As written, not as std::filesystem::path: a path object also keeps a
  // list of its components, and a mirror pass's window holds thousands.
  std::vector<std::string> paths_;
};

}  // namespace quenzil::app
