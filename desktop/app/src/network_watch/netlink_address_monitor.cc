/*
 * Watches the kernel's route netlink for IPv4 and IPv6 address additions and turns each one into a
 * NetworkChange on a channel. start opens and binds the socket and an eventfd. The constructor
 * hands both to a reader thread, and the destructor writes to the eventfd to end that thread's
 * poll loop, then joins it. A shared Seen counter, raised by the thread under its mutex, lets
 * seen() and await_seen() tell how many changes arrived, whether or not the channel took them.
 */
#include "app/src/network_watch/netlink_address_monitor.h"

#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include <fmt/format.h>

#include "base/log/log.h"
#include "base/rt/mutex.h"

namespace quenzil::app {

namespace {

constexpr const char* kTarget = "quenzil_tauri_lib::network_watch::os";

base::Error os_error(std::string_view what, int error) {
  return base::Error(fmt::format("{}: {}", what, std::strerror(error)));
}

}  // namespace

size_t count_new_address_messages(std::span<const uint8_t> datagram) {
  size_t count = 0;
  size_t at = 0;
  // `at` never passes the size (the check after each step), so the difference cannot wrap.
  while (datagram.size() - at >= sizeof(nlmsghdr)) {
    nlmsghdr header;
    // Copied out rather than cast, since a header inside the byte span need not be aligned.
    std::memcpy(&header, datagram.data() + at, sizeof header);
    // A length below a header's size would never advance `at` (zero loops forever), and one past
    // the end would read beyond the datagram; both stop the count.
    if (header.nlmsg_len < sizeof(nlmsghdr) || header.nlmsg_len > datagram.size() - at) break;
    if (header.nlmsg_type == RTM_NEWADDR) ++count;
    // Messages are padded to 4 bytes: a length of 27 steps on 28.
    at += NLMSG_ALIGN(header.nlmsg_len);
    if (at > datagram.size()) break;
  }
  return count;
}

base::Result<std::unique_ptr<NetlinkAddressMonitor>> NetlinkAddressMonitor::start(rt::Sender<NetworkChange> changes) {
  base::UniqueFd socket(::socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC, NETLINK_ROUTE));
  if (!socket.ok()) return std::unexpected(os_error("opening the route netlink socket failed", errno));
  sockaddr_nl address{};
  address.nl_family = AF_NETLINK;
  // Joins the kernel's multicast groups for address changes of both families; no request is ever
  // sent.
  address.nl_groups = RTMGRP_IPV4_IFADDR | RTMGRP_IPV6_IFADDR;
  if (::bind(socket.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
    return std::unexpected(os_error("subscribing to address changes failed", errno));
  }
  // Used only to wake the reader's poll when the monitor is dropped.
  base::UniqueFd wake(::eventfd(0, EFD_CLOEXEC));
  if (!wake.ok()) return std::unexpected(os_error("opening the route netlink socket failed", errno));
  return std::unique_ptr<NetlinkAddressMonitor>(
      new NetlinkAddressMonitor(std::move(socket), std::move(wake), std::move(changes)));
}

NetlinkAddressMonitor::NetlinkAddressMonitor(base::UniqueFd socket, base::UniqueFd wake,
                                             rt::Sender<NetworkChange> changes)
    : wake_(std::move(wake)) {
  thread_ = rt::NamedThread(
      "network-watch-os",
      [socket = std::move(socket), wake = wake_.get(), seen = seen_, changes = std::move(changes)](
          const rt::CancelToken&) mutable {
        std::vector<uint8_t> buffer(64 * 1024);
        pollfd fds[2] = {{socket.get(), POLLIN, 0}, {wake, POLLIN, 0}};
        for (;;) {
          if (::poll(fds, 2, -1) < 0) {
            if (errno == EINTR) continue;
            QZ_LOG_WARN(kTarget, "network watch: waiting for address changes failed: {}", std::strerror(errno));
            break;
          }
          // The wake is checked before reading, so stopping wins even while address reports are
          // waiting.
          if ((fds[1].revents & POLLIN) != 0) break;
          // MSG_DONTWAIT turns a spurious wakeup into EAGAIN and another poll, instead of a
          // blocking read that the eventfd could not interrupt.
          const ssize_t received = ::recv(socket.get(), buffer.data(), buffer.size(), MSG_DONTWAIT);
          size_t found = 0;
          if (received > 0) {
            found = count_new_address_messages({buffer.data(), static_cast<size_t>(received)});
          } else if (received < 0 && errno == ENOBUFS) {
            found = 1;  // reports were lost while the reader lagged: something changed
          } else if (received < 0 && (errno == EAGAIN || errno == EINTR)) {
            continue;
          } else {
            QZ_LOG_WARN(kTarget, "network watch: reading address changes failed: {}",
                        received == 0 ? "end of stream" : std::strerror(errno));
            break;
          }
          // try_send never blocks. On a full channel the report is dropped, but the counter below
          // still counts it.
          for (size_t i = 0; i < found; ++i) (void)changes.try_send(NetworkChange{});
          if (found > 0) {
            {
              rt::MutexLock lock(seen->mutex);
              seen->count += found;
            }
            // Notified after the lock is released, so woken waiters do not block on the mutex at
            // once.
            seen->changed.notify_all();
          }
        }
      });
}

NetlinkAddressMonitor::~NetlinkAddressMonitor() {
  // Writing 1 makes the eventfd readable, which the thread's poll sees as the signal to stop.
  const uint64_t one = 1;
  (void)::write(wake_.get(), &one, sizeof one);
  // The thread's outcome has nobody left to go to from a destructor.
  base::ignore_result(thread_.join());
}

uint64_t NetlinkAddressMonitor::seen() const {
  rt::MutexLock lock(seen_->mutex);
  return seen_->count;
}

bool NetlinkAddressMonitor::await_seen(uint64_t count, std::chrono::milliseconds timeout) const {
  rt::UniqueLock lock(seen_->mutex);
  // The predicate is checked under the mutex; false means the timeout passed with fewer than
  // `count` seen.
  return seen_->changed.wait_for(lock, timeout, [&]() REQUIRES(seen_->mutex) { return seen_->count >= count; });
}

}  // namespace quenzil::app
