// How the writes made in the file manager reach the session's main engine:
// the handle is taken out of the state (whose lock is let go at once), then
// the engine is locked for the whole server exchange. Deletes and moves lock
// with a deadline token; creations and uploads wait as long as it takes.
#pragma once

#include "app/src/state/app_state.h"
#include "base/error.h"
#include "base/rt/cancel.h"
#include "sync-client/src/engine/shared_engine.h"

namespace quenzil::app {

// The running session's engine; "engine not started" when none runs.
base::Result<engine::SharedEngine> main_engine(const AppState& state);

// The engine, locked. With a token that can end, the wait gives up when it
// does (the token's error) and every server call made under the guard is
// cancelled then; with a default token the wait has no limit.
base::Result<engine::SharedEngine::Guard> lock_main_engine(const engine::SharedEngine& engine,
                                                           const rt::CancelToken& cancel);

}  // namespace quenzil::app
