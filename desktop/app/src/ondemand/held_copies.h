// What the on-demand file service holds of each file when a session starts,
// brought into the main engine's hydration statuses. A run that ends
// without its last word (killed, crashed) may have left reads' bytes the
// statuses never heard of, or given bytes back without saying so; the
// service's own record of the bytes it keeps is what counts then: a file
// whose bytes are there is partial or hydrated with those bytes, one whose
// bytes are gone is a placeholder again. Pinned files, files being fetched
// and files holding an edit keep their status.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "app/src/state/app_state.h"
#include "base/error.h"

namespace quenzil::app {

struct HeldCopy {
  std::string path;         // as the service names it, relative to the sync root
  std::string revision_id;  // the revision its bytes are of
  uint64_t size = 0;
  uint64_t present = 0;  // bytes on this device
};

struct HeldCopyCounts {
  std::size_t made_local = 0;   // now partial or hydrated, or with other local bytes
  std::size_t made_cloud = 0;   // placeholders again
};

// Sets the status of each file of `held` the index knows, of the revision
// the engine has, whose status says otherwise; the item index follows.
// `held` is asked while the main engine is held, so that no status changes
// between what it says and the updates. Files of another revision are left
// alone (the service drops their bytes when it makes the placeholder
// again), and so are files accessed at `since_ms` or later: read in this
// run, their statuses are newer than the service's word may be. Nothing to
// do without a main engine.
base::Result<HeldCopyCounts> reconcile_held_copies(const AppState& state,
                                                   const std::function<std::vector<HeldCopy>()>& held,
                                                   uint64_t since_ms);

}  // namespace quenzil::app
