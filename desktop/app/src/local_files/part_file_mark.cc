#include "app/local_files/part_file_mark.h"

#include <cerrno>

namespace quenzil::app {

bool is_client_part_file(base::FileSystem& fs, const std::filesystem::path& path) {
  if (!std::string_view(path.filename().native()).ends_with(kPartFileSuffix)) return false;
  const auto mark = fs.attribute(path, kPartFileMarkAttribute);
  if (mark) return mark->has_value();
  return mark.error().system_code() == ENOTSUP;
}

}  // namespace quenzil::app
