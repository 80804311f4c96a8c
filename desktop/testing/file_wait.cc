#include "testing/file_wait.h"

#include <poll.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <functional>

#include "base/files.h"

namespace quenzil::testkit {

namespace {

using SteadyClock = std::chrono::steady_clock;

// The nearest folder on `path`'s way that exists now (the path itself when
// it is a folder).
std::filesystem::path nearest_existing_folder(const std::filesystem::path& path) {
  std::filesystem::path at = path;
  std::error_code error;
  while (!std::filesystem::is_directory(at, error) && at.has_relative_path()) at = at.parent_path();
  return at;
}

// Whether `holds` is true within `timeout`, asked again at each change in
// the nearest existing folder of `path` (watched afresh as folders come).
bool await_change(const std::filesystem::path& path, const std::function<bool()>& holds,
                  std::chrono::milliseconds timeout) {
  const int watch = ::inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
  if (watch < 0) return false;
  const auto until = SteadyClock::now() + timeout;
  std::filesystem::path watched;
  int descriptor = -1;
  for (;;) {
    const std::filesystem::path folder = nearest_existing_folder(path.parent_path());
    if (folder != watched) {
      if (descriptor >= 0) ::inotify_rm_watch(watch, descriptor);
      descriptor = ::inotify_add_watch(watch, folder.c_str(),
                                       IN_MOVED_TO | IN_CREATE | IN_CLOSE_WRITE | IN_MODIFY);
      watched = folder;
    }
    // Asked after the watch is in place, so no change goes unseen.
    if (holds()) break;
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - SteadyClock::now());
    if (left.count() <= 0) break;
    pollfd wait{.fd = watch, .events = POLLIN, .revents = 0};
    if (::poll(&wait, 1, static_cast<int>(left.count())) > 0) {
      char events[4096];
      while (::read(watch, events, sizeof(events)) > 0) {
      }
    }
  }
  ::close(watch);
  return holds();
}

}  // namespace

bool await_file(const std::filesystem::path& path, std::chrono::milliseconds timeout) {
  return await_change(path, [&] { return std::filesystem::exists(path); }, timeout);
}

bool await_text(const std::filesystem::path& path, std::string_view text, std::chrono::milliseconds timeout) {
  return await_change(
      path,
      [&] {
        const auto content = base::read_whole_file(base::posix_file_system(), path);
        return content && content->find(text) != std::string::npos;
      },
      timeout);
}

}  // namespace quenzil::testkit
