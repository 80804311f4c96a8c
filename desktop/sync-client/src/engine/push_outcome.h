// What the server made of one pushed change: the push returns it, the sync
// pass and the on-demand writes read it.
#pragma once

#include <optional>

#include "base/error.h"
#include "sync-client/src/protocol/sync_messages.h"

namespace quenzil::engine {

// What the server made of a change it accepted.
struct PushOutcome {
  // An upload's CommitUpload reply (its outcome tells of a conflicted copy).
  std::optional<protocol::CommitUploadResponse> commit;
  // An upload's item as the server answered: the revision that holds the
  // bytes sent (the conflicted copy's, when the server kept one). Also set
  // when a repeated upload was found made already, where `commit` is not.
  std::optional<protocol::SyncItem> uploaded;
  // A failed save after the server accepted; the state is right in memory.
  base::Status saved;
};

}  // namespace quenzil::engine
