#include "app/local_files/part_file_mark.h"

#include <sys/xattr.h>

#include <cerrno>

namespace quenzil::app {

bool is_client_part_file(const std::filesystem::path& path) {
  if (!std::string_view(path.filename().native()).ends_with(kPartFileSuffix)) return false;
  // A zero-sized query asks only whether the attribute is there.
  if (::lgetxattr(path.c_str(), kPartFileMarkAttribute, nullptr, 0) >= 0) return true;
  return errno == ENOTSUP;
}

}  // namespace quenzil::app
