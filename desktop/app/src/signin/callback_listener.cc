#include "app/src/signin/callback_listener.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <utility>

#include "base/unique_fd.h"

namespace quenzil::app {
namespace {

constexpr size_t kReadLimit = 4096;
constexpr const char* kTimedOut = "Timed out waiting for browser sign-in to complete";

std::unexpected<base::Error> os_error() { return base::fail(std::strerror(errno)); }

// Waits for `fd` to be readable until `deadline`: whether it is, or the
// operating system's error.
base::Result<bool> readable_by(int fd, const base::Clock& clock, uint64_t deadline) {
  for (;;) {
    const uint64_t now = clock.steady_ms();
    const uint64_t left = deadline > now ? deadline - now : 0;
    pollfd wait{.fd = fd, .events = POLLIN, .revents = 0};
    const int timeout = left > INT32_MAX ? INT32_MAX : static_cast<int>(left);
    const int ready = ::poll(&wait, 1, timeout);
    if (ready > 0) return true;
    if (ready == 0) {
      // A wait longer than poll can take goes on in pieces.
      if (timeout == INT32_MAX && clock.steady_ms() < deadline) continue;
      return false;
    }
    if (errno != EINTR) return os_error();
  }
}

base::Status write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t written = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (written < 0) {
      if (errno == EINTR) continue;
      return os_error();
    }
    bytes.remove_prefix(static_cast<size_t>(written));
  }
  return {};
}

}  // namespace

base::Result<CallbackListener> CallbackListener::bind_loopback() {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return os_error();
  CallbackListener listener(fd);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = 0;
  if (::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) != 0) {
    return os_error();
  }
  if (::listen(fd, 1) != 0) return os_error();
  return listener;
}

CallbackListener::CallbackListener(CallbackListener&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)) {}

CallbackListener& CallbackListener::operator=(CallbackListener&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = std::exchange(other.fd_, -1);
  }
  return *this;
}

CallbackListener::~CallbackListener() {
  if (fd_ >= 0) ::close(fd_);
}

base::Result<uint16_t> CallbackListener::port() const {
  sockaddr_in address{};
  socklen_t size = sizeof(address);
  if (::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &size) != 0) return os_error();
  return ntohs(address.sin_port);
}

base::Result<CallbackValues> CallbackListener::wait_for_desktop_callback(
    std::string_view provider_label, const base::Clock& clock, uint64_t deadline) && {
  // Closed on every way out: no second connection is ever taken.
  const base::UniqueFd listener(std::exchange(fd_, -1));
  QZ_TRY(const bool arrived, readable_by(listener.get(), clock, deadline));
  if (!arrived) return base::fail(kTimedOut);
  const base::UniqueFd connection(::accept4(listener.get(), nullptr, nullptr, SOCK_CLOEXEC));
  if (connection.get() < 0) return os_error();

  // Without this bound a connection that stays silent would hold the
  // sign-in for good.
  QZ_TRY(const bool sent, readable_by(connection.get(), clock, deadline));
  if (!sent) return base::fail(kTimedOut);
  std::string request(kReadLimit, '\0');
  ssize_t got = 0;
  do {
    got = ::recv(connection.get(), request.data(), request.size(), 0);
  } while (got < 0 && errno == EINTR);
  if (got < 0) return os_error();
  request.resize(static_cast<size_t>(got));

  QZ_TRY(CallbackValues values, callback_values(request));
  QZ_TRY_VOID(write_all(connection.get(), callback_answer(provider_label, values.error.has_value())));
  return values;
}

}  // namespace quenzil::app
