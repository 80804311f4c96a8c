// Keeps the notification-area icon in step with the client: every 200 ms
// it sets the tooltip from the running transfers (only when the text
// changed), the pause item's label from the paused flag (whichever side,
// the menu or the window, changed it) and the picture from the status, the
// pending conflicts and the running transfers (an idle status with files
// moving shows Syncing; redrawn only when the state changed, except the
// Syncing spinner, which turns one frame a tick). setup_app starts it once with spawn; it runs
// until its owner drops it.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "app/src/state/app_state.h"
#include "app/src/tray/tray_icon_state.h"
#include "app/src/tray/tray_indicator.h"
#include "base/rt/named_thread.h"

namespace quenzil::app {

inline constexpr uint64_t kTrayStatusPeriodMs = 200;

// What the status task reads, and the clock it ticks on: the only handles
// of the state it keeps.
struct TrayStatusSources {
  Shared<rt::Guarded<StatusSnapshot>> status;
  Shared<rt::Guarded<std::vector<ConflictRecord>>> conflicts;
  Shared<engine::Transfers> transfers;
  std::shared_ptr<const base::Clock> clock;
  // The user paused syncing; none: the label is left alone.
  std::shared_ptr<const std::atomic<bool>> paused = nullptr;

  static TrayStatusSources of(const AppState& state) {
    return {state.status, state.conflicts, state.transfers, state.clock, state.paused};
  }
};

// One tick at a time, on one thread; what the task remembers between ticks.
class TrayStatusTicker {
 public:
  // `indicator` may be null (no icon): nothing is shown, but the ticker
  // remembers what it would have shown and tries again only after a change.
  explicit TrayStatusTicker(std::shared_ptr<TrayIndicator> indicator) : indicator_(std::move(indicator)) {}

  // Takes `transfers`, `status` and `conflicts` one at a time, each for one
  // short read. A redraw logs DEBUG "tray: updated to {state} frame={n}"
  // when the icon took the picture.
  void tick(const TrayStatusSources& sources);

  const std::string& last_tooltip() const { return last_tooltip_; }
  TrayIconState last_state() const { return last_state_; }
  uint8_t frame() const { return frame_; }

 private:
  std::shared_ptr<TrayIndicator> indicator_;
  std::string last_tooltip_ = "Quenzil";
  TrayIconState last_state_ = TrayIconState::kIdle;
  uint8_t frame_ = 0;
  bool paused_label_ = false;  // the menu starts with "Pause Sync"
};

// The running status task: a thread named "tray-status" ticking at once and
// then every 200 ms on the state's clock (ticks missed while busy come in a
// burst). Dropping it stops and joins the thread.
class TrayStatusTask {
 public:
  static TrayStatusTask spawn(TrayStatusSources sources, std::shared_ptr<TrayIndicator> indicator);

  TrayStatusTask(TrayStatusTask&&) noexcept = default;
  TrayStatusTask& operator=(TrayStatusTask&&) noexcept = default;

 private:
  explicit TrayStatusTask(rt::NamedThread thread) : thread_(std::move(thread)) {}
  rt::NamedThread thread_;
};

}  // namespace quenzil::app
