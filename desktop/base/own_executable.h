// The running program's own file, as the kernel names it. Asked for the
// launch-at-login entry, the provider's icon and the check for a temporary
// launch location.
#pragma once

#include <filesystem>
#include <optional>

namespace quenzil::base {

// The absolute path of the running program's file; none when the system
// does not say (no /proc).
std::optional<std::filesystem::path> own_executable();

}  // namespace quenzil::base
