#include "app/src/sync_files/launch_location.h"

#include <filesystem>
#include <string>
#include <system_error>

#include "base/utf8/decode.h"

namespace quenzil::app {

bool is_translocated_path(std::optional<std::string_view> executable) {
  if (!executable) return true;
  const std::string text = base::utf8::lossy(*executable);
  return text.starts_with("/Volumes/") || text.find("/AppTranslocation/") != std::string::npos;
}

bool is_translocated() {
  std::error_code error;
  const std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", error);
  if (error) return is_translocated_path(std::nullopt);
  return is_translocated_path(self.native());
}

}  // namespace quenzil::app
