// The session generation as the sessions and whoever ends them use it: a
// session started with value g is current while the state's counter holds
// g. Starting a session, resetting the local state and a refused sign-in
// move it on; the session's supervisor, daemon and bridge then end.
#pragma once

#include <cstdint>

#include "app/src/state/app_state.h"
#include "base/rt/cancel.h"

namespace quenzil::app {

// Adds 1 to the generation and ends the stop tokens of every older session;
// the new value. Every task of the old session is stale from now on.
uint64_t advance_session_generation(const AppState& state);

// Whether the counter still holds `generation`.
inline bool is_current_session(const AppState& state, uint64_t generation) {
  return state.session_generation->load() == generation;
}

// A token that ends once session `generation` is no longer current (at
// once when it is not current now); see SessionStops.
rt::CancelToken session_stop_token(const AppState& state, uint64_t generation);

}  // namespace quenzil::app
