// The operating system's side of the network watch on Linux: a route
// netlink socket subscribed to the IPv4 and IPv6 address groups, read by a
// thread named "network-watch-os" that sends one NetworkChange for each
// address added or changed (RTM_NEWADDR) and ignores removals. It never
// blocks on the channel. Dropping the monitor stops and joins the thread
// and closes its sender, so the channel closes when it was the last one.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <span>

#include "app/src/network_watch/network_change.h"
#include "base/error.h"
#include "base/rt/mutex.h"
#include "base/rt/named_thread.h"
#include "base/unique_fd.h"

namespace quenzil::app {

// The number of RTM_NEWADDR messages in one datagram read from a route
// netlink socket. Stops at the first message whose length does not fit.
size_t count_new_address_messages(std::span<const uint8_t> datagram);

class NetlinkAddressMonitor {
 public:
  // Subscribes and starts the reader. Errors: "opening the route netlink
  // socket failed: <os text>", "subscribing to address changes failed:
  // <os text>".
  static base::Result<std::unique_ptr<NetlinkAddressMonitor>> start(rt::Sender<NetworkChange> changes);
  ~NetlinkAddressMonitor();
  NetlinkAddressMonitor(const NetlinkAddressMonitor&) = delete;
  NetlinkAddressMonitor& operator=(const NetlinkAddressMonitor&) = delete;

  // The changes seen since the start (sent, or dropped on a full channel).
  uint64_t seen() const;
  // Waits (in real time, at most `timeout`) until `count` changes were seen;
  // whether they were. For tests and the tool.
  bool await_seen(uint64_t count, std::chrono::milliseconds timeout) const;

 private:
  struct Seen {
    mutable rt::Mutex mutex;
    rt::CondVar changed;
    uint64_t count GUARDED_BY(mutex) = 0;
  };
  NetlinkAddressMonitor(base::UniqueFd socket, base::UniqueFd wake, rt::Sender<NetworkChange> changes);

  base::UniqueFd wake_;
  std::shared_ptr<Seen> seen_ = std::make_shared<Seen>();
  rt::NamedThread thread_;
};

}  // namespace quenzil::app
