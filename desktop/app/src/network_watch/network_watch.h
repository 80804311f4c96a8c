// Turns a burst of network changes into one retry of the server
// connections: after the first change it lets the burst settle for 1.5 s on
// the state's clock, folds every change that came meanwhile into one
// reaction, logs INFO "network change detected — retrying connections now",
// wakes every current waiter of `reconnect_now` (the live-event bridge's and
// the supervisor's back-offs) and wakes the daemon once through
// `daemon_wake` (kept if it is busy). setup_app starts it once with
// start_network_watch and keeps it for the life of the process.
#pragma once

#include <memory>
#include <optional>

#include "app/src/network_watch/netlink_address_monitor.h"
#include "app/src/network_watch/network_change.h"
#include "app/src/state/app_state.h"
#include "base/rt/named_thread.h"

namespace quenzil::app {

inline constexpr uint64_t kNetworkSettleMs = 1500;

// What the watch wakes, and the clock it settles on: the only handles of
// the state it keeps.
struct NetworkWatchTargets {
  Shared<rt::Notify> daemon_wake;
  Shared<rt::Notify> reconnect_now;
  std::shared_ptr<const base::Clock> clock;

  static NetworkWatchTargets of(const AppState& state) {
    return {state.daemon_wake, state.reconnect_now, state.clock};
  }
};

// The watch over `changes`: a thread named "network-watch" that ends when
// the channel closes (every source gone) or the task is dropped.
class NetworkWatchTask {
 public:
  static NetworkWatchTask spawn(rt::Receiver<NetworkChange> changes, NetworkWatchTargets targets);
  NetworkWatchTask(NetworkWatchTask&&) noexcept = default;
  NetworkWatchTask& operator=(NetworkWatchTask&&) noexcept = default;
  // Waits for the thread to end (after its channel closed).
  void join() { base::ignore_result(thread_.join()); }

 private:
  explicit NetworkWatchTask(rt::NamedThread thread) : thread_(std::move(thread)) {}
  rt::NamedThread thread_;
};

// The running watch: the operating system's source and the task. Dropping
// it stops the source first, which closes the channel and ends the task.
struct NetworkWatch {
  NetworkWatchTask task;
  std::unique_ptr<NetlinkAddressMonitor> source;  // dropped before the task
};

// Subscribes to the kernel's address changes and starts the task: INFO
// "network watch: started (netlink RTM_NEWADDR)". When the subscription
// fails: WARN "network watch: netlink subscription failed ({error});
// relying on retry timers", no task, none returned. Log target
// quenzil_tauri_lib::network_watch::os.
std::optional<NetworkWatch> start_network_watch(const AppState& state);

}  // namespace quenzil::app
