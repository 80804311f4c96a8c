// Opening an address in the user's default browser, for the desktop shell's
// application handle (the browser sign-in opens the provider's page through
// it). The address goes to xdg-open as one argument, never through a shell,
// so nothing in it (a server's login path included) can become a command.
//
// The opener may run for as long as the user keeps the browser open (some
// browsers run in its place), so it is reaped in the background by one
// thread, "browser-reaper", that the DefaultBrowser owns and joins when it
// goes. Openers still running then are left to run; once this process has
// ended the system reaps them.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/rt/mutex.h"
#include "base/rt/named_thread.h"
#include "base/unique_fd.h"

namespace quenzil::app {

class DefaultBrowser {
 public:
  // Starts the reaper. `opener` is looked up on PATH at each open.
  // Errors: "could not start the browser opener's reaper: <os text>".
  static base::Result<std::unique_ptr<DefaultBrowser>> start(std::string opener = "xdg-open");

  // Stops the reaper and joins it; does not wait for openers still running.
  ~DefaultBrowser();
  DefaultBrowser(const DefaultBrowser&) = delete;
  DefaultBrowser& operator=(const DefaultBrowser&) = delete;

  // Starts the opener with `url` as its only argument and returns once it
  // runs. Errors: "could not open the browser: <os text>".
  base::Status open(std::string_view url);

  // Openers started and not yet reaped.
  std::size_t running() const;
  // Waits until at most `count` openers are left unreaped, for up to
  // `timeout_ms`; whether that came about.
  bool wait_running_at_most(std::size_t count, uint64_t timeout_ms) const;

 private:
  struct Opener {
    pid_t pid = -1;
    base::UniqueFd pidfd;  // readable once the opener has ended; none when the kernel gave none
  };

  DefaultBrowser(std::string opener, base::UniqueFd wake);
  void reap(const rt::CancelToken& stop);
  void wake_reaper() const;

  const std::string opener_;
  const base::UniqueFd wake_;  // an eventfd: new openers, or stop
  mutable rt::Mutex mutex_;
  mutable rt::CondVar reaped_;
  std::vector<Opener> started_ GUARDED_BY(mutex_);  // not yet taken by the reaper
  std::size_t running_ GUARDED_BY(mutex_) = 0;
  rt::NamedThread reaper_;       // last: it stops before the rest goes
};

}  // namespace quenzil::app
