/*
 * Selects items by a plain byte prefix of their path, and forwards pin-state changes to the
 * provider's placeholders, turning any failure into text.
 */
#include "app/src/ondemand/pinning.h"

#include "base/trailing_slashes.h"

namespace quenzil::app {

std::vector<std::string> items_under_folder(std::string_view folder,
                                            std::span<const std::pair<std::string, std::string>> items) {
  std::vector<std::string> ids;
  if (folder.empty()) return ids;
  std::string prefix(base::without_trailing_slashes(folder));
  // Adding '/' after stripping keeps "Docs" from matching "Docs2/c.txt" or "Docs" itself. A folder
  // of "///" strips to "" and leaves the prefix "/".
  prefix += '/';
  for (const auto& [item_id, path] : items) {
    if (path.starts_with(prefix)) ids.push_back(item_id);
  }
  return ids;
}

std::expected<void, std::string> set_pin_state_blocking(const cfapi::Placeholders& placeholders,
                                                        std::string_view local_path, std::string_view key,
                                                        bool pinned, bool recurse) {
  if (auto set = placeholders.set_pin_state(local_path, key, pinned, recurse); !set) {
    return std::unexpected(base::format_error_chain(set.error()));
  }
  return {};
}

}  // namespace quenzil::app
