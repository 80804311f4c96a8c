#include "data_dir_flag.h"

#include "app/paths/paths.h"

namespace quenzil::tools {

std::filesystem::path data_dir_flag(const Flags& flags) {
  const auto given = optional_flag(flags, "--data-dir");
  return given ? std::filesystem::path(*given) : app::app_data_dir();
}

}  // namespace quenzil::tools
