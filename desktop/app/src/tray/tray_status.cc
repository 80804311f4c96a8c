/*
 * Keeps a tray indicator in step with the shared state. On each tick, TrayStatusTicker works out
 * the tooltip, the pause label and the picture, and it calls the indicator only when one of them
 * differs from what it last remembered. TrayStatusTask::spawn runs a ticker on its own named
 * thread at a fixed period until it is cancelled.
 */
#include "app/src/tray/tray_status.h"

#include "app/src/sync_files/conflict_records.h"
#include "app/src/tray/transfer_summary.h"
#include "app/src/tray/tray_menu.h"
#include "app/src/tray/tray_icon_image.h"
#include "base/log/log.h"
#include "base/rt/cancel.h"

namespace quenzil::app {

namespace {

constexpr const char* kTarget = "quenzil_tauri_lib::tray";

}  // namespace

void TrayStatusTicker::tick(const TrayStatusSources& state) {
  // A single snapshot serves both the tooltip and the idle-to-Syncing override below, so both see
  // the same transfers.
  const auto running = state.transfers->snapshot();
  const std::string tooltip = tray_tooltip(transfer_summary(running));
  if (tooltip != last_tooltip_) {
    if (indicator_) indicator_->set_tooltip(tooltip);
    // The tooltip is remembered even when there is no indicator, so it is not resent until the
    // text changes.
    last_tooltip_ = tooltip;
  }

  if (state.paused) {
    const bool paused = state.paused->load();
    if (paused != paused_label_) {
      if (indicator_) indicator_->set_item_label("pause_resume", paused ? kResumeSyncLabel : kPauseSyncLabel);
      paused_label_ = paused;
    }
  }

  const SyncState status = state.status->lock()->state;
  bool conflict_pending = false;
  {
    // The conflicts lock is held only inside this block, so it is released before any rendering.
    auto conflicts = state.conflicts->lock();
    conflict_pending = !pending_conflicts(*conflicts).empty();
  }
  TrayIconState next = tray_state_for(status, conflict_pending);
  // Files moving between the daemon's rounds (a long download, an upload)
  // spin the icon even while the last status said idle.
  if (next == TrayIconState::kIdle && !running.empty()) next = TrayIconState::kSyncing;
  // Syncing advances the frame and redraws on every tick; the first Syncing tick shows frame 1.
  // Any other state redraws only when it changes, starting from frame 0.
  if (next == TrayIconState::kSyncing) {
    frame_ = static_cast<uint8_t>((frame_ + 1) % 8);
  } else if (next == last_state_) {
    return;
  } else {
    frame_ = 0;
  }
  if (indicator_ && indicator_->set_image(next, frame_, render_tray_icon(next, frame_))) {
    QZ_LOG_DEBUG(kTarget, "tray: updated to {} frame={}", tray_state_name(next), frame_);
  }
  // Recorded even if set_image fails or there is no indicator, so a failed draw is retried only
  // when the state changes.
  last_state_ = next;
}

TrayStatusTask TrayStatusTask::spawn(TrayStatusSources sources, std::shared_ptr<TrayIndicator> indicator) {
  return TrayStatusTask(rt::NamedThread(
      "tray-status", [view = std::move(sources), indicator = std::move(indicator)](const rt::CancelToken& stop) {
        TrayStatusTicker ticker(indicator);
        const base::Clock& clock = *view.clock;
        // Tick times advance from the start by fixed steps rather than from now. After an overrun,
        // next_tick is at or below now, so ticks run without sleeping until the loop catches up. A
        // false return from sleep_for ends the loop.
        uint64_t next_tick = clock.steady_ms();
        while (!stop.is_cancelled()) {
          ticker.tick(view);
          next_tick += kTrayStatusPeriodMs;
          const uint64_t now = clock.steady_ms();
          if (next_tick > now && !rt::sleep_for(clock, next_tick - now, stop)) break;
        }
      }));
}

}  // namespace quenzil::app
