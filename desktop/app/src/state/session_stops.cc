/*
 * Keeps one shared cancel token per session generation in a map under a mutex. token() hands out
 * the current generation's token, making it on first request. advance() moves the counter on and
 * takes every other entry out, cancelling them after unlocking.
 */
#include "app/src/state/session_stops.h"

#include <vector>

namespace quenzil::app {

uint64_t SessionStops::advance(std::atomic<uint64_t>& generation) {
  std::vector<rt::CancelToken> ended;
  uint64_t now = 0;
  {
    rt::MutexLock lock(mutex_);
    // fetch_add returns the old value, so a counter at 4 leaves now at 5.
    now = generation.fetch_add(1) + 1;
    for (auto it = tokens_.begin(); it != tokens_.end();) {
      if (it->first == now) {
        ++it;
        continue;
      }
      ended.push_back(std::move(it->second));
      it = tokens_.erase(it);
    }
  }
  // Cancelling runs the waits' callbacks: outside our lock.
  for (const rt::CancelToken& token : ended) token.cancel();
  return now;
}

rt::CancelToken SessionStops::token(const std::atomic<uint64_t>& generation, uint64_t session) {
  rt::MutexLock lock(mutex_);
  // Checked under the mutex advance() takes, so advance() cannot move the counter between this
  // check and the insertion.
  if (generation.load() != session) {
    rt::CancelToken stale = rt::CancelToken::cancellable();
    stale.cancel();
    return stale;
  }
  auto [it, inserted] = tokens_.try_emplace(session);
  if (inserted) it->second = rt::CancelToken::cancellable();
  return it->second;
}

}  // namespace quenzil::app
