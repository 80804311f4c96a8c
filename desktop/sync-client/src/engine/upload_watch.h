// What the push of the queue does besides sending it: it lists each upload
// among the running transfers with the bytes sent so far, paces the bytes
// under the upload limit, and tells how many queued changes are left as it
// works through them. The running session sets one on its main engine; an
// engine without one sends at full speed, lists nothing and tells no one.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>

#include "sync-client/src/engine/transfer_throttle.h"
#include "sync-client/src/engine/transfers.h"
#include "sync-client/src/protocol/sync_records.h"

namespace quenzil::engine {

// An upload the server took, with the item it answered with: the revision
// whose bytes are the ones sent. What the manifest may record of it.
struct UploadedItem {
  std::string mutation_id;
  protocol::SyncItem item;
  bool conflicted = false;  // the item is a conflicted copy the server made
  bool operator==(const UploadedItem&) const = default;
};

struct UploadWatch {
  // Where each running upload is listed; none: not listed.
  std::shared_ptr<Transfers> transfers;
  // Paces the bytes sent; none: not paced.
  std::shared_ptr<TransferThrottle> throttle;
  // The upload limit now, in bytes per second (0: none); read at each piece.
  std::function<uint64_t()> limit_bps;
  // Told the number of queued changes left when a pass starts pushing and
  // each time one has left the queue (pushed, or given up). Called with the
  // engine held: it must not take the engine's lock. None: nobody is told.
  std::function<void(uint64_t left)> queue_left;
  // Told, in queue order, the uploads the server took since it was last
  // told, before the save that takes their rows out of the queue: what the
  // caller keeps of them elsewhere (the revision its files are in step
  // with) is kept before the queue forgets them, so that a process ending
  // in between leaves them queued as attempted (asked of the server again),
  // never gone from the queue and unrecorded. Called with the engine held:
  // it must not take the engine's lock. None: nobody is told.
  std::function<void(std::span<const UploadedItem> taken)> uploads_taken;
  // Asked, right before a queued delete goes to the server, about the item
  // it deletes: a reason holds the delete back (nothing is sent, and the
  // pass takes it as a failure to try again); none lets it go. Called with
  // the engine held: it must not take the engine's lock. None: every delete
  // goes.
  std::function<std::optional<std::string>(const std::string& item_id)> delete_check;
};

}  // namespace quenzil::engine
