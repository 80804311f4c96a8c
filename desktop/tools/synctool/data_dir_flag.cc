/*
 * Turns the optional --data-dir text into a path, or none when absent, and lets
 * app::resolve_data_dir choose the folder with the environment's user folders.
 */
#include "data_dir_flag.h"

#include "app/src/paths/paths.h"

namespace quenzil::tools {

base::Result<std::filesystem::path> data_dir_option(const std::optional<std::string>& given) {
  return app::resolve_data_dir(given.transform([](const std::string& text) { return std::filesystem::path(text); }),
                               app::UserDirs::from_environment());
}

base::Result<std::filesystem::path> data_dir_flag(const Arguments& args) {
  return data_dir_option(args.value("--data-dir"));
}

}  // namespace quenzil::tools
