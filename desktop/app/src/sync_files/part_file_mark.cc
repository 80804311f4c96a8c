#include "app/src/sync_files/part_file_mark.h"

#include <cerrno>
#include <string>

namespace quenzil::app {

bool is_client_part_file(base::FileSystem& fs, const std::filesystem::path& path) {
  if (!std::string_view(path.filename().native()).ends_with(kPartFileSuffix)) return false;
  const auto mark = fs.attribute(path, kPartFileMarkAttribute);
  if (mark) return mark->has_value();
  return mark.error().system_code() == ENOTSUP;
}

std::filesystem::path part_file_path(const std::filesystem::path& target) {
  const std::string name = target.filename().string();
  const size_t dot = name.rfind('.');
  const bool keeps_whole_name = dot == std::string::npos || dot == 0 || name == "..";
  std::string part = keeps_whole_name ? name : name.substr(0, dot);
  part += kPartFileSuffix;
  return target.parent_path() / part;
}

}  // namespace quenzil::app
