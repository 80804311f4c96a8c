// The provider's answers to the requests that wait for a decision: a delete,
// a rename or a dehydration allowed or refused, and a folder listing with
// the placeholders it adds. The callbacks answer through them when they
// have no context; the tasks answer through them once they have decided.
// Each is one call into the service; a failed call is logged, not retried
// (but for the one empty failure that ends a refused listing).
#pragma once

#include <span>

#include "sync-client-windows-cfapi/platform/platform.h"
#include "sync-client-windows-cfapi/src/operation_keys.h"
#include "sync-client-windows-cfapi/src/provider_backend.h"

namespace quenzil::cfapi {

void ack_delete(platform::Platform& platform, const OperationKeys& keys, bool allow);
void ack_rename(platform::Platform& platform, const OperationKeys& keys, bool allow);
void ack_dehydrate(platform::Platform& platform, const OperationKeys& keys, bool allow);

// Success adds `entries` to the folder and marks it fully listed, so the
// service does not ask again until population is enabled once more.
// Failure fails the listing (entries are then normally none).
void transfer_placeholders(platform::Platform& platform, const OperationKeys& keys,
                           std::span<const PlaceholderEntry> entries, bool success);

}  // namespace quenzil::cfapi
