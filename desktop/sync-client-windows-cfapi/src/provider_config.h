// The provider's configuration: which folder becomes the sync root, how
// the file manager names and shows it, and the identity it is registered
// under. The application builds one per provider start; registration, the
// navigation entry and the callback context read it.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

namespace quenzil::cfapi {

// Where the fallback navigation entry goes.
enum class ExplorerPlacement : uint8_t {
  ThisPc = 0,    // under This PC
  PaneRoot = 1,  // at the root of the navigation pane
};

// "ThisPc" or "PaneRoot".
std::string_view debug_text(ExplorerPlacement placement);

// The running program's path followed by ",0": the icon a sync root and its
// navigation entry show. Empty when the program's path cannot be found.
std::string executable_icon_resource();

struct ProviderConfig {
  // The sync folder's absolute path, as the account holds it: any bytes
  // (path_to_utf16 carries them to the file service unchanged). start()
  // drops trailing separators once (normalized_sync_root); the running
  // provider's config() and everything it calls read the root from there.
  std::filesystem::path sync_root;
  std::string display_name;
  std::string provider_name;
  std::string provider_version;
  // Part of the registration id, and stored with both registrations.
  std::string sync_root_identity;
  std::string icon_resource;
  ExplorerPlacement explorer_placement = ExplorerPlacement::ThisPc;
};

}  // namespace quenzil::cfapi
