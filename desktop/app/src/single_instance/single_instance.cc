#include "app/src/single_instance/single_instance.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/un.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstddef>
#include <cstring>
#include <utility>

#include <fmt/format.h>

#include "app/src/single_instance/listening_sockets.h"
#include "base/log/log.h"
#include "base/sha256.h"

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

// The abstract Unix socket address of `name` (a leading NUL, no file) and
// its length.
std::pair<sockaddr_un, socklen_t> abstract_address(std::string_view name) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  const size_t length = std::min(name.size(), sizeof address.sun_path - 1);
  std::memcpy(address.sun_path + 1, name.data(), length);
  return {address, static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + length)};
}

std::expected<base::UniqueFd, int> bind_local_listener(std::string_view name) {
  base::UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!fd.ok()) return std::unexpected(errno);
  const auto [address, length] = abstract_address(name);
  if (::bind(fd.get(), reinterpret_cast<const sockaddr*>(&address), length) != 0 ||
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

// Connects `fd` to `address`; whether it could.
bool connect_socket(int fd, const sockaddr* address, socklen_t length) {
  int connected = 0;
  do {
    connected = ::connect(fd, address, length);
  } while (connected != 0 && errno == EINTR);
  return connected == 0;
}

// Writes the focus request to the running instance on `fd` (a failed write
// is ignored).
void send_focus_request(int fd) {
  QZ_LOG_INFO(kTarget, "Quenzil already running, signaling existing instance to focus");
  std::string_view rest = kFocusMessage;
  while (!rest.empty()) {
    const ssize_t sent = ::send(fd, rest.data(), rest.size(), MSG_NOSIGNAL);
    if (sent < 0 && errno == EINTR) continue;
    if (sent <= 0) break;
    rest.remove_prefix(static_cast<size_t>(sent));
  }
}

// Connects to the running instance on the port and writes the focus
// request; whether the connection was made.
bool send_focus_request(uint16_t port) {
  base::UniqueFd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!fd.ok()) return false;
  const sockaddr_in address = loopback_address(port);
  if (!connect_socket(fd.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address)) return false;
  send_focus_request(fd.get());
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

namespace {

// The data folder's name is taken (`bind_error`): hands over to a holder of
// this user's, else runs unguarded.
SingleInstanceGuard give_way_on_local_name(const SingleInstanceOptions& options, const std::string& bind_error) {
  const std::string& name = options.local_name;
  base::UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  const auto [address, length] = abstract_address(name);
  ucred holder{};
  socklen_t holder_size = sizeof holder;
  if (fd.ok() && connect_socket(fd.get(), reinterpret_cast<const sockaddr*>(&address), length) &&
      ::getsockopt(fd.get(), SOL_SOCKET, SO_PEERCRED, &holder, &holder_size) == 0) {
    if (holder.uid != options.uid) {
      QZ_LOG_WARN(kTarget,
                  "single-instance name {} is held by a process of another user (uid {}); continuing without "
                  "the single-instance guard",
                  name, holder.uid);
      return unguarded();
    }
    send_focus_request(fd.get());
    return {SingleInstanceOutcome::kHandedOver, std::nullopt};
  }
  QZ_LOG_WARN(kTarget,
              "single-instance name {} unavailable ({}) and no instance answers on it; continuing without the "
              "single-instance guard",
              name, bind_error);
  return unguarded();
}

// The port is taken (`bind_error`): hands over to a listener of this
// user's, else runs unguarded.
SingleInstanceGuard give_way_on_port(const SingleInstanceOptions& options, const std::string& bind_error) {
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

}  // namespace

SingleInstanceGuard acquire_single_instance(std::function<void()> on_focus_request,
                                            const SingleInstanceOptions& options) {
  const bool by_name = !options.local_name.empty();
  auto bound = by_name ? bind_local_listener(options.local_name) : bind_listener(options.port);
  if (!bound) {
    const std::string bind_error = error_text(bound.error());
    return by_name ? give_way_on_local_name(options, bind_error) : give_way_on_port(options, bind_error);
  }
  base::UniqueFd wake(::eventfd(0, EFD_CLOEXEC));
  if (!wake.ok()) {
    QZ_LOG_WARN(kTarget, "single-instance listener error: {}", error_text(errno));
    return unguarded();
  }
  std::string address = by_name ? "@" + options.local_name : fmt::format("127.0.0.1:{}", options.port);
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

std::string single_instance_name_for(const std::filesystem::path& data_dir) {
  return "quenzil-instance-" + base::sha256_hex(data_dir.string()).substr(0, 32);
}

void exit_as_second_instance() {
  // Every logger writes through the same sinks: flushing one flushes them.
  log::logger(kTarget).flush();
  std::fflush(nullptr);
  std::_Exit(0);
}

}  // namespace quenzil::app
