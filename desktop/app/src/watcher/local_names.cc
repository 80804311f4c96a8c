/*
 * Decides which names the watcher and the local scan skip: the name test hands the final path
 * component to cfapi::is_ignored_name, and is_never_reported adds the client's marked part files.
 */
#include "app/src/watcher/local_names.h"

#include "app/src/sync_files/part_file_mark.h"
#include "base/utf8/decode.h"
#include "sync-client-windows-cfapi/src/ignored_names.h"

namespace quenzil::app {

bool is_ignored_file_name(const std::filesystem::path& path) {
  // The last component, trailing separators and "." pieces not counted;
  // ".." names no file.
  std::string name;
  for (const std::filesystem::path& part : path) {
    if (!part.empty() && part != ".") name = part.native();
  }
  // Iterating "/" yields "/" as its only part, so a bare root counts as having no file name, just
  // as "" and ".." do.
  if (name.empty() || name == ".." || name == "/" || !base::utf8::is_valid(name)) return false;
  return is_ignored_name_text(name);
}

bool is_ignored_name_text(std::string_view name) { return cfapi::is_ignored_name(name); }

bool is_never_reported(base::FileSystem& fs, const std::filesystem::path& path) {
  return is_ignored_file_name(path) || is_client_part_file(fs, path);
}

}  // namespace quenzil::app
