// The stop tokens of sync sessions. A session is the application state's
// `session_generation` value it was started with; every long-lived piece of
// it (supervisor, daemon, bridge) compares that value at its fixed points.
// What it waits on between those points (the poll, a back-off, a server
// call of the bootstrap or the queue drain) holds the session's stop token
// instead, which ends the moment the generation is moved on through
// advance(), so a superseded session lets go at once rather than at its
// next check.
#pragma once

#include <atomic>
#include <cstdint>
#include <map>

#include "base/rt/cancel.h"
#include "base/rt/mutex.h"

namespace quenzil::app {

class SessionStops {
 public:
  SessionStops() = default;
  SessionStops(const SessionStops&) = delete;
  SessionStops& operator=(const SessionStops&) = delete;

  // Adds 1 to `generation` and cancels the tokens of every other
  // generation; the new value.
  uint64_t advance(std::atomic<uint64_t>& generation);

  // The token of session `session`: cancelled already when `generation`
  // holds another value, else when advance() next moves it on. A counter
  // moved on without advance() (by a plain increment) leaves the tokens
  // alone: the sessions still end at their next check.
  rt::CancelToken token(const std::atomic<uint64_t>& generation, uint64_t session);

 private:
  rt::Mutex mutex_;
  std::map<uint64_t, rt::CancelToken> tokens_ GUARDED_BY(mutex_);
};

}  // namespace quenzil::app
