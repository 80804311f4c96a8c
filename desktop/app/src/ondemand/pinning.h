// The two helpers of "Always keep on this device": the items below a folder,
// so that pinning a folder marks everything under it, and the pin state of
// one placeholder set through the provider. The command that pins items
// calls them; set_pin_state_blocking blocks, so it runs on a pool worker.
#pragma once

#include <expected>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "sync-client-windows-cfapi/src/placeholders.h"

namespace quenzil::app {

// The ids of the (item id, path) pairs whose path lies below `folder` at any
// depth, in the pairs' order; never the folder's own. Trailing "/" of the
// folder are ignored and case counts; an empty folder selects nothing.
std::vector<std::string> items_under_folder(std::string_view folder,
                                            std::span<const std::pair<std::string, std::string>> items);

// Pins (or unpins: back to unspecified) the placeholder at `local_path`,
// and with `recurse` everything below it. A failure comes back as the text
// of the error and its causes.
std::expected<void, std::string> set_pin_state_blocking(const cfapi::Placeholders& placeholders,
                                                        std::string_view local_path, std::string_view key,
                                                        bool pinned, bool recurse);

}  // namespace quenzil::app
