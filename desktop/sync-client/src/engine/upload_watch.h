// What the push of a queued upload does besides sending it: it lists the
// upload among the running transfers with the bytes sent so far, and paces
// the bytes under the upload limit. The running session sets one on its
// main engine; an engine without one sends at full speed and lists nothing.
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
};

}  // namespace quenzil::engine
