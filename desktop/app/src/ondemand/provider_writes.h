// What the user sees of the writes made in the file manager (deletes,
// moves, uploads, creations): the first failure of an operation becomes one
// "sync_error" entry in the activity list, repeats stay silent until the
// operation succeeds once, and a write the server kept as a conflicted copy
// becomes a "conflict_detected" entry. The backend's write operations call
// it after the server work and before they answer the provider. A creation
// refused for good also goes into the failed list, as the Errors view and
// the status count it.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "app/src/state/app_state.h"

namespace quenzil::app {

// The operation key of a delete, move or upload of an existing item: they
// share one, so a success of any of them ends the failing state of all.
std::string item_operation_key(std::string_view item_id);
// The operation key of a creation at `path`.
std::string create_operation_key(std::string_view path);

// `error`: the write's failure text (its raw text stays out of the entry;
// the entry's detail is placement_error_message of it). `conflicted`: the
// write succeeded but the server kept a conflicted copy. Before the shell's
// handle is in the state nothing is recorded or remembered.
void record_provider_write(std::string display_name, const AppState& state, std::string_view key,
                           std::optional<std::string> error, bool conflicted);

// The failed list's record of the creation of the file (or folder,
// `is_folder`) at `path` (below the sync folder, "/" between names): one
// refused for good (a placement the server's tree does not allow, as the
// placement rules or the server say) is put there, named by its path, a
// folder as a folder, with the reason ("PATH: REASON"; a folder's "PATH: the
// folder was not created on the server: REASON"), and the daemon is woken
// to publish it; one that went through takes its record out. A refusal that
// may pass (the could-not-match text, a server out of reach) records
// nothing. Whether the failure is one refused for good. Blocking: waits for
// the session's engine.
bool record_provider_creation(const AppState& state, std::string_view path, bool is_folder,
                              const std::optional<std::string>& error);

// Takes out of the failed list the refusals of the file or folder at
// `path` (below the sync folder, "/" between names) and of all below it,
// once the user removed it or moved it away, and wakes the daemon to
// publish the change. Blocking: waits for the session's engine.
void forget_provider_refusals(const AppState& state, std::string_view path);

}  // namespace quenzil::app
