/*
 * Takes the running session's engine out of the state and locks it, with a wait that is either
 * cancellable or unbounded.
 */
#include "app/src/ondemand/main_engine.h"

#include <optional>

namespace quenzil::app {

base::Result<engine::SharedEngine> main_engine(const AppState& state) {
  std::optional<engine::SharedEngine> engine = state.engine->get();
  if (!engine) return base::fail("engine not started");
  return std::move(*engine);
}

base::Result<engine::SharedEngine::Guard> lock_main_engine(const engine::SharedEngine& engine,
                                                           const rt::CancelToken& cancel) {
  // A token that can never end takes the plain lock, which waits with no limit.
  if (!cancel.can_cancel()) return engine.lock();
  return engine.lock(cancel);
}

}  // namespace quenzil::app
