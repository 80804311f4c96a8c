// The sync folder's own entry in the file manager's navigation pane, made
// through the registry when the storage provider registration is not
// available: a shell folder class pointing at the folder, shown under This
// PC or at the pane's root. Provider start adds it only in that case;
// unregistering the provider always removes it.
#pragma once

#include <string>
#include <string_view>

#include "base/error.h"
#include "sync-client-windows-cfapi/platform/platform.h"
#include "sync-client-windows-cfapi/src/provider_config.h"

namespace quenzil::cfapi {

// The client's own class id: the same in every installation and version,
// so that a later run finds and replaces an earlier run's keys.
inline constexpr std::string_view kExplorerEntryClsid = "{EEB29562-079D-4D22-92A4-716031B84AD0}";

// "Software\Microsoft\Windows\CurrentVersion\Explorer\<MyComputer or
// Desktop>\NameSpace\<class id>".
std::string explorer_namespace_key(ExplorerPlacement placement);

// Writes the class keys and the NameSpace key of `placement`, removing the
// other placement's. `folder` is the trimmed sync root; `icon` the
// executable's path followed by ",0" (or empty). The first failed write
// ends it; what was written before stays.
base::Status register_explorer_entry(platform::Platform& platform, std::string_view display_name,
                                     std::string_view folder, std::string_view icon, ExplorerPlacement placement);

// Removes both NameSpace keys and the class key; a missing key is fine.
void remove_explorer_entry(platform::Platform& platform);

}  // namespace quenzil::cfapi
