/*
 * Both calls pass the shared generation counter to session_stops, which advances it or gives the
 * stop token for one generation.
 */
#include "app/src/state/session_generation.h"

namespace quenzil::app {

uint64_t advance_session_generation(const AppState& state) {
  return state.session_stops->advance(*state.session_generation);
}

rt::CancelToken session_stop_token(const AppState& state, uint64_t generation) {
  return state.session_stops->token(*state.session_generation, generation);
}

}  // namespace quenzil::app
