// What the sync manifest knows of the bytes of local files, in the form the
// provider's conversions ask for it: the adoption of the files an on-demand
// session finds in the folder tells by it which of them are in step with
// the server and which hold local edits.
#pragma once

#include <span>
#include <string>

#include "app/src/state/app_state.h"
#include "sync-client-windows-cfapi/src/known_content.h"

namespace quenzil::app {

// The manifest's revision, hash and stamp of each of `keys` (item keys),
// taken now under one lock: the lookup answers an entry by its remote path
// ("/" and the key) and holds no lock of the state, so it may be called
// under the provider slot's. Nothing for a key without a file's entry. A
// file that still shows the stamp mirror mode kept of its bytes is not read
// again to tell that it holds them.
cfapi::KnownContentLookup manifest_content(const AppState& state, std::span<const std::string> keys);

}  // namespace quenzil::app
