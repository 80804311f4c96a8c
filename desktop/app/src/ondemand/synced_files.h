// The sync manifest's entries of the files an on-demand session changes
// on this device. A file whose local bytes the file service gave back is
// no longer in the folder: its entry goes, or a look at the folder in
// mirror mode would take its absence for the user's delete.
#pragma once

#include <string_view>

#include "app/src/state/app_state.h"

namespace quenzil::app {

// Drops the entry of `key` (the file's path below the sync folder, "/"
// between names; a leading "/" is dropped) and saves the manifest; nothing
// when there is none. A failed save is logged.
void forget_synced_file(const AppState& state, std::string_view key);

}  // namespace quenzil::app
