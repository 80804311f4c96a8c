// What the push of the queue does besides sending it: it lists each upload
// among the running transfers with the bytes sent so far, paces the bytes
// under the upload limit, and tells how many queued changes are left as it
// works through them. The running session sets one on its main engine; an
// engine without one sends at full speed, lists nothing and tells no one.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>

#include "sync-client/src/engine/transfer_throttle.h"
#include "sync-client/src/engine/transfers.h"

namespace quenzil::engine {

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
};

}  // namespace quenzil::engine
