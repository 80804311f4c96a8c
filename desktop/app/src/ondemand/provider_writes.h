// What the user sees of the writes made in the file manager (deletes,
// moves, uploads, creations): the first failure of an operation becomes one
// "sync_error" entry in the activity list, repeats stay silent until the
// operation succeeds once, and a write the server kept as a conflicted copy
// becomes a "conflict_detected" entry. The backend's write operations call
// it after the server work and before they answer the provider.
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

}  // namespace quenzil::app
