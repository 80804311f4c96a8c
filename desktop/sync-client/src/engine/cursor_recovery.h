// What the pull does when the server no longer knows the engine's cursor
// (it was restarted, or trimmed its feed): rather than asking again with
// the same cursor for ever, the engine takes a fresh cursor and lists the
// selected spaces whole, so that it knows the server's tree again without
// the changes it missed. Queued local changes and local files are not
// touched: they go up as before. The pull step calls it; callers hold the
// engine locked.
#pragma once

#include "base/error.h"
#include "sync-client/src/engine/sync_engine.h"

namespace quenzil::engine {

// Whether a failed ListChanges says the cursor sent is not one the server
// knows: a status InvalidArgument, NotFound, FailedPrecondition or
// OutOfRange. (Any other failure, the server unreachable say, is not.)
bool refuses_cursor(const base::Error& list_changes_failure);

// Starts the feed again from the empty cursor and follows it to its end,
// applying what it holds (a server may keep all of it, or only what came
// after it forgot); then lists every selected space's tree whole
// (list_selected_trees), after which a live item the listings did not
// return is marked deleted (not when a listing was cut short, or for a
// space whose own item could not be fetched); then acknowledges the cursor
// at the feed's end, which saves. Fails with the first call's or save's failure; the engine's cursor then
// stays empty in memory, so the next pull starts it again.
Status relist_after_refused_cursor(SyncEngine& engine);

}  // namespace quenzil::engine
