/*
 * Reads the /proc/self/exe link to get the running program's path; a read error or an empty answer
 * gives none.
 */
#include "base/own_executable.h"

#include <system_error>

namespace quenzil::base {

std::optional<std::filesystem::path> own_executable() {
  std::error_code error;
  std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", error);
  if (error || self.empty()) return std::nullopt;
  return self;
}

}  // namespace quenzil::base
