// The tooltip text of the running transfers, for the notification-area
// icon: what is moving, and how far all of it got.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>

#include "sync-client/src/engine/transfers.h"

namespace quenzil::app {

// None when nothing runs. The verb is "Uploading" for uploads only,
// "Downloading" for downloads only, "Syncing" for both; the percentage is
// the bytes done (each capped at its total) over all totals, rounded down
// (100 when every total is 0). One transfer: "<verb> <name> (<n>%)" with the
// name cut to 60 characters and "…"; more: "<verb> <count> files (<n>%)".
std::optional<std::string> transfer_summary(
    const std::map<uint64_t, engine::TransferProgress>& transfers);

}  // namespace quenzil::app
