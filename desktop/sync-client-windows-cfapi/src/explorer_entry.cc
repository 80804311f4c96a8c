/*
 * Writes and removes the registry keys that put the sync folder into the file manager's navigation
 * pane. write_class_keys builds the class key under Software\Classes\CLSID and its DefaultIcon,
 * InProcServer32, Instance, InitPropertyBag and ShellFolder subkeys. register_explorer_entry calls
 * it, deletes the other placement's NameSpace key, then creates the chosen one. Writes go through
 * the registry_writes helpers, and QZ_TRY stops at the first failure.
 */
#include "sync-client-windows-cfapi/src/explorer_entry.h"

#include <fmt/format.h>

#include "base/log/log.h"
#include "sync-client-windows-cfapi/src/log_targets.h"
#include "sync-client-windows-cfapi/src/registry_writes.h"

namespace quenzil::cfapi {

namespace {

// A folder class of Windows itself, which shows the folder in
// TargetFolderPath.
constexpr std::string_view kDelegateFolderClsid = "{0E5AAE11-A475-4c5b-AB00-C66DE400274E}";
// These DWORDs are written exactly as given; the tests check them in decimal as 17, 40 and 66, and
// 0xF080004D as written.
constexpr uint32_t kReadOnlyDirectory = 0x11;
constexpr uint32_t kFolderValueFlags = 0x28;
constexpr uint32_t kShellFolderAttributes = 0xF080004D;
constexpr uint32_t kSortOrderIndex = 0x42;

// Shared by writing and removal, so both touch the same path.
std::string class_key() { return fmt::format("Software\\Classes\\CLSID\\{}", kExplorerEntryClsid); }

// Maps each placement to the one it must not coexist with.
ExplorerPlacement other(ExplorerPlacement placement) {
  return placement == ExplorerPlacement::ThisPc ? ExplorerPlacement::PaneRoot : ExplorerPlacement::ThisPc;
}

base::Status write_class_keys(platform::Platform& platform, std::string_view display_name, std::string_view folder,
                              std::string_view icon) {
  const std::string class_path = class_key();
  auto key = reg_create_key(platform, class_path);
  // Only this first step adds its own context ("creating the CLSID key"); later failures pass up
  // with the helper's message alone.
  if (!key) return base::fail("creating the CLSID key", std::move(key).error());
  // std::nullopt names the key's default value, which holds the display name.
  QZ_TRY_VOID(reg_set_string(platform, *key, std::nullopt, display_name));
  QZ_TRY_VOID(reg_set_dword(platform, *key, "System.IsPinnedToNameSpaceTree", 1));
  QZ_TRY_VOID(reg_set_dword(platform, *key, "SortOrderIndex", kSortOrderIndex));

  // Keys and values are written in order, and nothing is undone on failure. If the fourth value
  // write fails, the class key keeps its three values and an empty DefaultIcon key.
  QZ_TRY(const platform::RegKey default_icon, reg_create_key(platform, fmt::format("{}\\DefaultIcon", class_path)));
  QZ_TRY_VOID(reg_set_expand_string(platform, default_icon, "", icon));

  QZ_TRY(const platform::RegKey server, reg_create_key(platform, fmt::format("{}\\InProcServer32", class_path)));
  QZ_TRY_VOID(reg_set_expand_string(platform, server, "", "%SystemRoot%\\system32\\shell32.dll"));
  QZ_TRY_VOID(reg_set_string(platform, server, "ThreadingModel", "Both"));

  QZ_TRY(const platform::RegKey instance, reg_create_key(platform, fmt::format("{}\\Instance", class_path)));
  QZ_TRY_VOID(reg_set_string(platform, instance, "CLSID", kDelegateFolderClsid));

  QZ_TRY(const platform::RegKey bag, reg_create_key(platform, fmt::format("{}\\Instance\\InitPropertyBag", class_path)));
  QZ_TRY_VOID(reg_set_dword(platform, bag, "Attributes", kReadOnlyDirectory));
  QZ_TRY_VOID(reg_set_expand_string(platform, bag, "TargetFolderPath", folder));

  QZ_TRY(const platform::RegKey shell_folder, reg_create_key(platform, fmt::format("{}\\ShellFolder", class_path)));
  QZ_TRY_VOID(reg_set_dword(platform, shell_folder, "FolderValueFlags", kFolderValueFlags));
  QZ_TRY_VOID(reg_set_dword(platform, shell_folder, "Attributes", kShellFolderAttributes));
  return {};
}

}  // namespace

std::string explorer_namespace_key(ExplorerPlacement placement) {
  return fmt::format("Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\{}\\NameSpace\\{}",
                     placement == ExplorerPlacement::ThisPc ? "MyComputer" : "Desktop", kExplorerEntryClsid);
}

base::Status register_explorer_entry(platform::Platform& platform, std::string_view display_name,
                                     std::string_view folder, std::string_view icon, ExplorerPlacement placement) {
  QZ_TRY_VOID(write_class_keys(platform, display_name, folder, icon));
  // The entry is never in both places.
  reg_delete_tree(platform, explorer_namespace_key(other(placement)));
  // The NameSpace key comes last, after the class keys it names exist.
  QZ_TRY(const platform::RegKey name_space, reg_create_key(platform, explorer_namespace_key(placement)));
  QZ_TRY_VOID(reg_set_string(platform, name_space, std::nullopt, display_name));
  QZ_LOG_DEBUG(kShellLog, "registered the Explorer entry for {} at {}", display_name, debug_text(placement));
  return {};
}

void remove_explorer_entry(platform::Platform& platform) {
  // The three deletes are independent, so a missing key in one place does not stop the others.
  reg_delete_tree(platform, explorer_namespace_key(ExplorerPlacement::ThisPc));
  reg_delete_tree(platform, explorer_namespace_key(ExplorerPlacement::PaneRoot));
  reg_delete_tree(platform, class_key());
}

}  // namespace quenzil::cfapi
