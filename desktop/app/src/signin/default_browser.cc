#include "app/src/signin/default_browser.h"

#include <poll.h>
#include <spawn.h>
#include <sys/eventfd.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <string>
#include <utility>

extern char** environ;

namespace quenzil::app {
namespace {

// A pid whose pidfd the kernel would not give is looked at this often.
constexpr int kUnwatchedPollMs = 1'000;

// glibc 2.36's pidfd_open lacks C linkage in C++: the system call itself.
base::UniqueFd open_pidfd(pid_t pid) {
  return base::UniqueFd(static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)));
}

// Whether `pid` has ended and is now reaped; never blocks.
bool reaped(pid_t pid) {
  int status = 0;
  for (;;) {
    const pid_t got = ::waitpid(pid, &status, WNOHANG);
    if (got == pid) return true;
    if (got < 0 && errno == EINTR) continue;
    // Not ended yet (0), or no such child any more (ECHILD): only the
    // latter counts as gone.
    return got < 0 && errno == ECHILD;
  }
}

}  // namespace

base::Result<std::unique_ptr<DefaultBrowser>> DefaultBrowser::start(std::string opener) {
  base::UniqueFd wake(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
  if (!wake.ok()) {
    return base::fail(std::string("could not start the browser opener's reaper: ") + std::strerror(errno));
  }
  return std::unique_ptr<DefaultBrowser>(new DefaultBrowser(std::move(opener), std::move(wake)));
}

DefaultBrowser::DefaultBrowser(std::string opener, base::UniqueFd wake)
    : opener_(std::move(opener)), wake_(std::move(wake)) {
  reaper_ = rt::NamedThread("browser-reaper", [this](const rt::CancelToken& stop) { reap(stop); });
}

DefaultBrowser::~DefaultBrowser() {
  reaper_.request_stop();
  wake_reaper();
  // The reaper has nothing to report: it only waits and reaps.
  base::ignore_result(reaper_.join());
}

void DefaultBrowser::wake_reaper() const {
  const uint64_t one = 1;
  (void)::write(wake_.get(), &one, sizeof one);
}

base::Status DefaultBrowser::open(std::string_view url) {
  std::string program = opener_;
  std::string argument(url);
  char* argv[] = {program.data(), argument.data(), nullptr};
  pid_t child = -1;
  if (const int error = ::posix_spawnp(&child, program.c_str(), nullptr, nullptr, argv, environ);
      error != 0) {
    return base::fail(std::string("could not open the browser: ") + std::strerror(error));
  }
  {
    rt::MutexLock lock(mutex_);
    started_.push_back({child, open_pidfd(child)});
    ++running_;
  }
  wake_reaper();
  return {};
}

std::size_t DefaultBrowser::running() const {
  rt::MutexLock lock(mutex_);
  return running_;
}

bool DefaultBrowser::wait_running_at_most(std::size_t count, uint64_t timeout_ms) const {
  rt::UniqueLock lock(mutex_);
  return reaped_.wait_for(lock, std::chrono::milliseconds(timeout_ms), [&]() REQUIRES(mutex_) { return running_ <= count; });
}

void DefaultBrowser::reap(const rt::CancelToken& stop) {
  std::vector<Opener> watched;  // this thread's own
  std::vector<pollfd> waits;
  while (!stop.is_cancelled()) {
    waits.clear();
    waits.push_back({.fd = wake_.get(), .events = POLLIN, .revents = 0});
    bool unwatched = false;
    for (const Opener& opener : watched) {
      waits.push_back({.fd = opener.pidfd.get(), .events = POLLIN, .revents = 0});
      unwatched = unwatched || !opener.pidfd.ok();  // poll skips a negative fd
    }
    if (::poll(waits.data(), waits.size(), unwatched ? kUnwatchedPollMs : -1) < 0 && errno != EINTR) {
      return;
    }
    if ((waits[0].revents & POLLIN) != 0) {
      uint64_t count = 0;
      (void)::read(wake_.get(), &count, sizeof count);
      rt::MutexLock lock(mutex_);
      for (Opener& opener : started_) watched.push_back(std::move(opener));
      started_.clear();
    }
    std::size_t gone = 0;
    std::erase_if(watched, [&](const Opener& opener) {
      if (!reaped(opener.pid)) return false;
      ++gone;
      return true;
    });
    if (gone > 0) {
      {
        rt::MutexLock lock(mutex_);
        running_ -= gone;
      }
      reaped_.notify_all();
    }
  }
}

}  // namespace quenzil::app
