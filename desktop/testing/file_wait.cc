#include "testing/file_wait.h"

#include <poll.h>
#include <sys/inotify.h>
#include <unistd.h>

namespace quenzil::testkit {

bool await_file(const std::filesystem::path& path, std::chrono::milliseconds timeout) {
  const int watch = ::inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
  if (watch < 0) return false;
  ::inotify_add_watch(watch, path.parent_path().c_str(), IN_MOVED_TO | IN_CREATE | IN_CLOSE_WRITE);
  const auto until = std::chrono::steady_clock::now() + timeout;
  bool found = std::filesystem::exists(path);
  while (!found && std::chrono::steady_clock::now() < until) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        until - std::chrono::steady_clock::now());
    pollfd wait{.fd = watch, .events = POLLIN, .revents = 0};
    if (::poll(&wait, 1, static_cast<int>(std::max<int64_t>(left.count(), 0))) > 0) {
      char events[4096];
      while (::read(watch, events, sizeof(events)) > 0) {
      }
    }
    found = std::filesystem::exists(path);
  }
  ::close(watch);
  return found;
}

}  // namespace quenzil::testkit
