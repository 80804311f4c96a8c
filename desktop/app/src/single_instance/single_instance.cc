#include "app/src/single_instance/single_instance.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <utility>

#include <fmt/format.h>

#include "app/src/single_instance/listening_sockets.h"
#include "base/log/log.h"

namespace quenzil::app {

namespace {

constexpr const char* kTarget = "quenzil_tauri_lib::single_instance";
constexpr std::string_view kFocusMessage = "focus\n";

sockaddr_in loopback_address(uint16_t port) {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return address;
}

std::string error_text(int error) { return std::strerror(error); }

// A listening socket on 127.0.0.1:`port`, or the errno of the step that
// failed. SO_REUSEADDR (as the usual runtimes set it) lets a new instance
// bind while connections of the one before linger in TIME_WAIT; it never
// lets two sockets listen on the port.
std::expected<base::UniqueFd, int> bind_listener(uint16_t port) {
  base::UniqueFd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!fd.ok()) return std::unexpected(errno);
  const int on = 1;
  ::setsockopt(fd.get(), SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  const sockaddr_in address = loopback_address(port);
  if (::bind(fd.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
      ::listen(fd.get(), SOMAXCONN) != 0) {
    return std::unexpected(errno);
  }
  return fd;
}

// Errors of accept(2) that concern one connection, not the listener.
bool is_transient_accept_error(int error) {
  switch (error) {
    case EAGAIN:
    case EINTR:
    case ECONNABORTED:
    case EPROTO:
    case ENETDOWN:
    case ENOPROTOOPT:
    case EHOSTDOWN:
    case ENONET:
    case EHOSTUNREACH:
    case EOPNOTSUPP:
    case ENETUNREACH:
      return true;
    default:
      return false;
  }
}

// Waits until `fd` is readable, `wake` is written, or `timeout_ms` (-1: no
// limit) passes. 1: readable; 0: timed out; -1: woken to stop.
int wait_readable(int fd, int wake, int timeout_ms) {
  pollfd fds[2] = {{fd, POLLIN, 0}, {wake, POLLIN, 0}};
  for (;;) {
    const int ready = ::poll(fds, 2, timeout_ms);
    if (ready < 0 && errno == EINTR) continue;
    if (ready < 0 || (fds[1].revents & POLLIN) != 0) return -1;
    return ready == 0 ? 0 : 1;
  }
}

void serve(base::UniqueFd listener, int wake, int read_timeout_ms, const std::function<void()>& on_focus_request) {
  for (;;) {
    if (wait_readable(listener.get(), wake, -1) < 0) return;
    base::UniqueFd connection(::accept4(listener.get(), nullptr, nullptr, SOCK_CLOEXEC));
    if (!connection.ok()) {
      const int error = errno;
      if (is_transient_accept_error(error)) continue;
      QZ_LOG_WARN(kTarget, "single-instance listener error: {}", error_text(error));
      return;
    }
    const int ready = wait_readable(connection.get(), wake, read_timeout_ms);
    if (ready < 0) return;
    if (ready == 0) continue;  // silent: closed without a focus request
    char buffer[64];
    (void)::recv(connection.get(), buffer, sizeof buffer, MSG_DONTWAIT);
    if (on_focus_request) on_focus_request();
  }
}

// Connects to the running instance and writes the focus request; whether
// the connection was made (a failed write is ignored).
bool send_focus_request(uint16_t port) {
  base::UniqueFd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!fd.ok()) return false;
  const sockaddr_in address = loopback_address(port);
  int connected = 0;
  do {
    connected = ::connect(fd.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address);
  } while (connected != 0 && errno == EINTR);
  if (connected != 0) return false;
  QZ_LOG_INFO(kTarget, "Quenzil already running, signaling existing instance to focus");
  std::string_view rest = kFocusMessage;
  while (!rest.empty()) {
    const ssize_t sent = ::send(fd.get(), rest.data(), rest.size(), MSG_NOSIGNAL);
    if (sent < 0 && errno == EINTR) continue;
    if (sent <= 0) break;
    rest.remove_prefix(static_cast<size_t>(sent));
  }
  return true;
}

SingleInstanceGuard unguarded() { return {SingleInstanceOutcome::kUnguarded, std::nullopt}; }

}  // namespace

SingleInstanceListener::~SingleInstanceListener() {
  if (wake_.ok()) {
    const uint64_t one = 1;
    (void)::write(wake_.get(), &one, sizeof one);
  }
  thread_.request_stop();
}

SingleInstanceGuard acquire_single_instance(std::function<void()> on_focus_request,
                                            const SingleInstanceOptions& options) {
  auto bound = bind_listener(options.port);
  if (bound) {
    base::UniqueFd wake(::eventfd(0, EFD_CLOEXEC));
    if (!wake.ok()) {
      QZ_LOG_WARN(kTarget, "single-instance listener error: {}", error_text(errno));
      return unguarded();
    }
    std::string address = fmt::format("127.0.0.1:{}", options.port);
    QZ_LOG_INFO(kTarget, "acquired single-instance lock on {}", address);
    const int timeout = static_cast<int>(std::min<uint64_t>(options.read_timeout_ms, 1u << 30));
    rt::NamedThread thread("single-instance",
                           [listener = std::move(*bound), wake = wake.get(), timeout,
                            on_focus_request = std::move(on_focus_request)](const rt::CancelToken&) mutable {
                             serve(std::move(listener), wake, timeout, on_focus_request);
                           });
    return {SingleInstanceOutcome::kAcquired,
            SingleInstanceListener(std::move(address), std::move(wake), std::move(thread))};
  }

  const std::string bind_error = error_text(bound.error());
  const auto listeners = read_loopback_listeners(options.socket_tables, options.port);
  if (!listeners) {
    QZ_LOG_WARN(kTarget,
                "single-instance port {} unavailable ({}) and its holder cannot be checked ({}); continuing "
                "without the single-instance guard",
                options.port, bind_error, listeners.error().message());
    return unguarded();
  }
  for (const ListeningSocket& listener : *listeners) {
    if (listener.uid != options.uid) {
      QZ_LOG_WARN(kTarget,
                  "single-instance port {} is held by a process of another user (uid {}); continuing without "
                  "the single-instance guard",
                  options.port, listener.uid);
      return unguarded();
    }
  }
  if (!listeners->empty() && send_focus_request(options.port)) {
    return {SingleInstanceOutcome::kHandedOver, std::nullopt};
  }
  QZ_LOG_WARN(kTarget,
              "single-instance port {} unavailable ({}) and no instance answers on it; continuing without the "
              "single-instance guard",
              options.port, bind_error);
  return unguarded();
}

void exit_as_second_instance() {
  // Every logger writes through the same sinks: flushing one flushes them.
  log::logger(kTarget).flush();
  std::fflush(nullptr);
  std::_Exit(0);
}

}  // namespace quenzil::app
