#include "app/src/signin/callback_listener.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "base/rt/cancel.h"
#include "base/unique_fd.h"

namespace quenzil::app {
namespace {

constexpr size_t kReadLimit = 4096;
constexpr const char* kTimedOut = "Timed out waiting for browser sign-in to complete";

std::unexpected<base::Error> os_error() { return base::fail(std::strerror(errno)); }

// One accepted connection and what it has sent so far.
struct Connection {
  base::UniqueFd fd;
  std::string bytes;
  uint64_t line_deadline = 0;  // on the clock: its request line must be in by then
};

enum class Progress {
  kWaiting,  // no complete request line yet
  kLine,     // `bytes` holds a complete request line
  kGone,     // ended, failed or filled the read limit without a request line
};

// Takes what `connection` has sent by now, without waiting for more.
Progress read_more(Connection& connection) {
  char buffer[kReadLimit];
  for (;;) {
    const size_t before = connection.bytes.size();
    const ssize_t got =
        ::recv(connection.fd.get(), buffer, kReadLimit - before, MSG_DONTWAIT);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return Progress::kWaiting;
    if (got <= 0) return Progress::kGone;
    connection.bytes.append(buffer, static_cast<size_t>(got));
    if (connection.bytes.find('\n', before) != std::string::npos) return Progress::kLine;
    if (connection.bytes.size() >= kReadLimit) return Progress::kGone;
  }
}

// What is left until `deadline` as a poll time-out; a longer wait goes on
// in pieces.
int poll_timeout(uint64_t now, uint64_t deadline) {
  const uint64_t left = deadline - now;
  return left > INT32_MAX ? INT32_MAX : static_cast<int>(left);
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

// Takes every connection waiting in the listener's queue. At the cap a
// newcomer takes the place of the oldest connection that has sent nothing
// (or else the oldest), which is closed unanswered: whoever holds slots
// open cannot keep the browser out. Errors: the operating system's text.
base::Status accept_waiting(int listener, std::vector<Connection>& open, uint64_t line_deadline) {
  for (;;) {
    const int fd = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) {
      if (errno == EAGAIN || errno == EWOULDBLOCK) return {};
      // A connection that went away before it was taken.
      if (errno == EINTR || errno == ECONNABORTED || errno == EPROTO) continue;
      return os_error();
    }
    if (open.size() >= CallbackListener::kMaxOpenConnections) {
      const auto silent = std::ranges::find_if(open, [](const Connection& c) { return c.bytes.empty(); });
      open.erase(silent != open.end() ? silent : open.begin());
    }
    open.push_back({base::UniqueFd(fd), {}, line_deadline});
  }
}

}  // namespace

base::Result<CallbackListener> CallbackListener::bind_loopback() {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (fd < 0) return os_error();
  CallbackListener listener(fd);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = 0;
  if (::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) != 0) {
    return os_error();
  }
  if (::listen(fd, static_cast<int>(kMaxOpenConnections)) != 0) return os_error();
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
    std::string_view provider_label, const base::Clock& clock, uint64_t deadline, const rt::CancelToken& stop,
    uint64_t line_limit_ms) && {
  // Owned here so that the listener and every connection close on every way
  // out: no connection is taken after the browser's.
  const base::UniqueFd listener(std::exchange(fd_, -1));
  // Readable once `stop` is cancelled (at once when it already is).
  const base::UniqueFd cancelled(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
  if (!cancelled.ok()) return os_error();
  const rt::CancelRegistration on_cancel(stop, [fd = cancelled.get()] {
    const uint64_t one = 1;
    (void)::write(fd, &one, sizeof(one));
  });
  std::vector<Connection> open;  // in the order they were accepted
  std::vector<pollfd> waits;
  for (;;) {
    if (stop.is_cancelled()) return std::unexpected(stop.error("Browser sign-in"));
    const uint64_t now = clock.steady_ms();
    if (now >= deadline) return base::fail(kTimedOut);
    // A connection that keeps quiet too long is let go.
    std::erase_if(open, [&](const Connection& c) { return now >= c.line_deadline; });
    uint64_t wake = deadline;
    waits.clear();
    for (const Connection& connection : open) {
      waits.push_back({.fd = connection.fd.get(), .events = POLLIN, .revents = 0});
      wake = std::min(wake, connection.line_deadline);
    }
    waits.push_back({.fd = cancelled.get(), .events = POLLIN, .revents = 0});
    waits.push_back({.fd = listener.get(), .events = POLLIN, .revents = 0});
    if (::poll(waits.data(), waits.size(), poll_timeout(now, wake)) < 0) {
      if (errno == EINTR) continue;
      return os_error();
    }
    if (stop.is_cancelled()) return std::unexpected(stop.error("Browser sign-in"));

    // Those accepted earlier first: the browser is the first to finish a
    // GET request line.
    std::vector<Connection> still_open;
    for (size_t i = 0; i < open.size(); ++i) {
      Connection& connection = open[i];
      const Progress progress =
          waits[i].revents == 0 ? Progress::kWaiting : read_more(connection);
      if (progress == Progress::kWaiting) {
        still_open.push_back(std::move(connection));
        continue;
      }
      if (progress == Progress::kGone) continue;
      if (!is_callback_request_line(connection.bytes)) {
        // Best effort: whoever sent it may not read, and is dropped anyway.
        const std::string answer = bad_request_answer();
        (void)::send(connection.fd.get(), answer.data(), answer.size(),
                     MSG_DONTWAIT | MSG_NOSIGNAL);
        continue;
      }
      QZ_TRY(CallbackValues values, callback_values(connection.bytes));
      QZ_TRY_VOID(write_all(connection.fd.get(),
                            callback_answer(provider_label, values.error.has_value())));
      return values;
    }
    open = std::move(still_open);
    if (waits.back().revents != 0) {
      QZ_TRY_VOID(accept_waiting(listener.get(), open, clock.steady_ms() + line_limit_ms));
    }
  }
}

}  // namespace quenzil::app
