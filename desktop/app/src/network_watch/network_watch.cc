/*
 * Starts the network watch: a netlink address monitor feeds a bounded channel, and a named thread
 * turns each burst on that channel into one reconnect and one daemon wake-up. The thread holds
 * only the receiver and the state's three handles. It returns when the first-change wait or the
 * settle sleep fails, which ends the loop when the channel closes or the task's token is
 * cancelled.
 */
#include "app/src/network_watch/network_watch.h"

#include "base/log/log.h"
#include "base/rt/cancel.h"

namespace quenzil::app {

NetworkWatchTask NetworkWatchTask::spawn(rt::Receiver<NetworkChange> changes, NetworkWatchTargets targets) {
  return NetworkWatchTask(rt::NamedThread(
      "network-watch",
      [changes = std::move(changes), targets = std::move(targets)](const rt::CancelToken& stop) mutable {
        // The reference stays valid for the thread's life because the moved-in `targets` keeps the
        // shared pointer.
        const base::Clock& clock = *targets.clock;
        for (;;) {
          // Waiting for the first change has no time limit; only the settle
          // is measured on the state's clock.
          if (!changes.recv_for(base::system_clock(), base::kNoDeadline, stop)) return;
          if (!rt::sleep_for(clock, kNetworkSettleMs, stop)) return;
          (void)changes.drain();
          QZ_LOG_INFO("quenzil_tauri_lib::network_watch", "network change detected — retrying connections now");
          targets.reconnect_now->notify_waiters();
          targets.daemon_wake->notify_one();
        }
      }));
}

std::optional<NetworkWatch> start_network_watch(const AppState& state) {
  constexpr const char* kTarget = "quenzil_tauri_lib::network_watch::os";
  auto [sender, receiver] = rt::make_channel<NetworkChange>(kNetworkChangeCapacity);
  auto source = NetlinkAddressMonitor::start(std::move(sender));
  if (!source) {
    QZ_LOG_WARN(kTarget, "network watch: netlink subscription failed ({}); relying on retry timers",
                source.error().message());
    return std::nullopt;
  }
  QZ_LOG_INFO(kTarget, "network watch: started (netlink RTM_NEWADDR)");
  // The receiver goes to the task and the sender to the source, so dropping the source closes the
  // channel and ends the loop.
  return NetworkWatch{NetworkWatchTask::spawn(std::move(receiver), NetworkWatchTargets::of(state)), std::move(*source)};
}

}  // namespace quenzil::app
