/*
 * Decides from the running program's path whether it was started from a mounted volume or a
 * translocated copy, counting an unknown path as translocated.
 */
#include "app/src/sync_files/launch_location.h"

#include <string>

#include "base/own_executable.h"
#include "base/utf8/decode.h"

namespace quenzil::app {

bool is_translocated_path(std::optional<std::string_view> executable) {
  if (!executable) return true;
  const std::string text = base::utf8::lossy(*executable);
  return text.starts_with("/Volumes/") || text.find("/AppTranslocation/") != std::string::npos;
}

bool is_translocated() {
  const std::optional<std::filesystem::path> self = base::own_executable();
  // A missing path goes through the same rule, so both functions agree on the unknown case.
  if (!self) return is_translocated_path(std::nullopt);
  return is_translocated_path(self->native());
}

}  // namespace quenzil::app
