// A save made through the on-demand mount that had not reached the server
// when the client stopped (its upload failed, and the provider's tries
// again ended with the run) is not lost: the item's status still says its
// bytes were not sent (Dirty), and the next on-demand start hands the file
// to the provider, which sends it as its close would have, and counts it as
// waiting again if it fails. So is an edit made in the folder itself while
// the client was stopped: the start's look at the folder finds the file out
// of step and marks it so (mark_unsent_saves) before the send.
#pragma once

#include <cstddef>
#include <span>
#include <string>

#include "app/src/daemon/daemon_session.h"
#include "sync-client/src/engine/shared_engine.h"

namespace quenzil::app {

// Hands each live file whose status is Dirty to the running provider
// (CfApiProvider::send_save); the provider sends only those whose
// placeholder is not in sync with the disk. How many were handed over; 0
// without a provider. Reads the engine a chunk at a time; the sends run on
// the provider's pool.
size_t send_unsent_saves(const DaemonSession& session, const engine::SharedEngine& engine);

// Marks the live files of `item_ids` Dirty in the main engine, in one save:
// their local bytes are not on the server. Those marked already are left
// alone. How many it marked; 0 without a main engine, and when the save
// failed (logged). Blocking: takes the engine.
size_t mark_unsent_saves(const AppState& state, std::span<const std::string> item_ids);

}  // namespace quenzil::app
