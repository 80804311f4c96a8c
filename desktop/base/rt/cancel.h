// Cancellation with an optional deadline. One operation makes a token and
// hands copies to everything it waits on: a lock wait, a sleep, a notifier
// wait and a running server call all end when the token is cancelled or its
// deadline (on the token's clock) passes. The on-demand deletes and moves
// use it to give up on a stuck engine after a fixed time.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string_view>
#include <thread>

#include "base/clock.h"
#include "base/error.h"

namespace quenzil::rt {

enum class CancelReason : uint8_t { kNone, kCancelled, kDeadlineExceeded };

namespace detail {
struct CancelState;
struct CancelEntry;
}

// Copies share one state: cancelling any copy cancels them all. A default
// token is never cancelled and costs nothing.
class CancelToken {
 public:
  CancelToken() = default;
  // A token that only cancel() ends.
  static CancelToken cancellable();
  // A token that also ends once `timeout_ms` have passed on `clock` (which
  // must outlive every copy).
  static CancelToken with_timeout(const base::Clock& clock, uint64_t timeout_ms);

  // Cancels the token and runs every registered callback (once each). A
  // token already ended stays as it is. Does nothing on a default token.
  void cancel() const;

  CancelReason reason() const;
  bool is_cancelled() const { return reason() != CancelReason::kNone; }
  // Whether cancel() or a deadline can ever end this token.
  bool can_cancel() const { return state_ != nullptr; }
  // The deadline on clock()'s steady time; kNoDeadline when there is none.
  uint64_t deadline() const;
  // The clock the deadline is measured on; the system clock when none.
  const base::Clock& clock() const;

  // "<what> was cancelled" or "<what> timed out after N ms"; what a caller
  // reports when it gives up because of this token.
  base::Error error(std::string_view what) const;

 private:
  friend class CancelRegistration;
  explicit CancelToken(std::shared_ptr<detail::CancelState> state) : state_(std::move(state)) {}
  std::shared_ptr<detail::CancelState> state_;
};

// Runs `callback` once when the token is cancelled, for as long as the
// registration lives; at once, on the registering thread, when it already is.
// The callback runs under the token's lock, on the thread that cancels: it
// must be short, must not block and must not touch the token. Once the
// destructor has returned the callback is not running and never will.
//
// With `watch_deadline`, a registration on a token with a deadline keeps a
// thread that cancels the token when the deadline passes: for waits that
// cannot look at the clock themselves (a server call blocked in gRPC).
class CancelRegistration {
 public:
  enum class Deadline : uint8_t { kIgnore, kWatch };

  CancelRegistration(const CancelToken& token, std::function<void()> callback,
                     Deadline deadline = Deadline::kIgnore);
  ~CancelRegistration();
  CancelRegistration(const CancelRegistration&) = delete;
  CancelRegistration& operator=(const CancelRegistration&) = delete;

 private:
  std::shared_ptr<detail::CancelState> state_;
  std::unique_ptr<detail::CancelEntry> entry_;
  std::thread watcher_;
};

// Sleeps `ms` on `clock`; true when the time passed, false when `cancel`
// ended the sleep first.
bool sleep_for(const base::Clock& clock, uint64_t ms, const CancelToken& cancel = {});

}  // namespace quenzil::rt
