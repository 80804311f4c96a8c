// Serves one fetch of file content: finds the item through the backend,
// opens a read of the placeholder's revision, streams the range in pieces
// of at most 64 KiB to the service with a progress report after each (the
// first piece is the bytes a program waits for, up to 1 MiB, read in one
// call so that the program waits for one round trip to the server; the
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

// At most this much is asked of the backend, and held, at a time, but for
// the first piece, which may be as long as kFirstPieceLimit.
inline constexpr uint64_t kTransferChunkSize = 64 * 1024;
inline constexpr uint64_t kFirstPieceLimit = 1024 * 1024;

struct FetchRequest {
  // The file; nothing when the callback's path was the root, outside it or
  // unreadable.
  std::optional<std::string> path;
  // The revision the placeholder carries, when the callback gave one.
  std::optional<std::string> identity;
  OperationKeys keys;
  FetchRange range;
  // Where the bytes a program waits for end (the end of the callback's
  // required range); the first piece reaches that far when it is within
  // kFirstPieceLimit of the range's start.
  uint64_t required_end = 0;
};

// `transfers` hands the pieces over (see TransferLane). The read that
// delivered the whole range; nothing when any of it was failed.
std::optional<ReadSession> serve_fetch_data(platform::Platform& platform, rt::TaskPool& transfers,
                                            ProviderBackend& backend, const FetchRequest& request);

}  // namespace quenzil::cfapi
