// The sync manifest's entries of the files an on-demand session puts in
// step with the server: a file created or saved through the file service
// that the server took, and a file whose every byte the service fetched.
// Each is recorded as mirror mode records its own downloads and uploads
// (the revision and the SHA-256 of its bytes, no stamp), so that after a
// switch to mirror mode the file counts as in step and an edit of it goes
// up as an edit. A file whose local bytes the service gave back loses its
// entry: it is no longer in the folder, and an entry would pass its
// absence for the user's delete.
#pragma once

#include <string_view>

#include "app/src/state/app_state.h"

namespace quenzil::app {

// `key`: the file's path below the sync folder ("/" between names; a
// leading "/" is dropped). `sha256_hex` is the server's hash of the
// revision's bytes: nothing is recorded without one. The manifest is saved
// at once; a failed save is logged.
void record_synced_file(const AppState& state, std::string_view key, std::string_view revision_id,
                        std::string_view sha256_hex);

// Drops the entry of `key` (as above) and saves the manifest; nothing when
// there is none.
void forget_synced_file(const AppState& state, std::string_view key);

}  // namespace quenzil::app
