// The tray's words for what is moving: one line summing up the running
// uploads and downloads, and the icon's tooltip made from it. Pure; the
// status task calls them on every tick.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>

#include "sync-client/src/engine/transfers.h"

namespace quenzil::app {

// None when nothing runs. Otherwise "{verb} {name} ({pct}%)" for one
// transfer (a name over 60 characters cut to its first 60 and "…") or
// "{verb} {n} files ({pct}%)" for several. The verb is "Downloading" when
// nothing uploads, "Syncing" when both directions run, else "Uploading".
// The percentage sums each transfer's done bytes (at most its total) over
// the sum of the totals, rounded down; 100 when the totals are 0.
std::optional<std::string> transfer_summary(const std::map<uint64_t, engine::TransferProgress>& transfers);

// "Quenzil — {summary}", or "Quenzil" without one.
std::string tray_tooltip(const std::optional<std::string>& summary);

}  // namespace quenzil::app
