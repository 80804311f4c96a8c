// Serves one fetch of file content: finds the item through the backend,
// opens a read of the placeholder's revision, streams the range in pieces
// of at most 64 KiB to the service with a progress report after each (the
// next piece read from the server while the last one is handed over: see
// TransferLane), and closes the read saying whether the range was
// delivered. Whatever goes wrong, what was not delivered is failed, so
// that the program waiting for the bytes gets an error instead of hanging.
// The fetch callback hands it to the pool.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "base/rt/task_pool.h"
#include "sync-client-windows-cfapi/platform/platform.h"
#include "sync-client-windows-cfapi/src/callback_args.h"
#include "sync-client-windows-cfapi/src/operation_keys.h"
#include "sync-client-windows-cfapi/src/provider_backend.h"

namespace quenzil::cfapi {

// At most this much is asked of the backend, and held, at a time.
inline constexpr uint64_t kTransferChunkSize = 64 * 1024;

struct FetchRequest {
  // The file; nothing when the callback's path was the root, outside it or
  // unreadable.
  std::optional<std::string> path;
  // The revision the placeholder carries, when the callback gave one.
  std::optional<std::string> identity;
  OperationKeys keys;
  FetchRange range;
};

// `transfers` hands the pieces over (see TransferLane).
void serve_fetch_data(platform::Platform& platform, rt::TaskPool& transfers, ProviderBackend& backend,
                      const FetchRequest& request);

}  // namespace quenzil::cfapi
