// `paths`: where the running client would keep its files, as one JSON object:
// the data folder, the default sync folder, "auth.json" and the log file.
// It reads XDG_DATA_HOME and HOME as the client does.
#include <iostream>

#include <nlohmann/json.hpp>

#include "app/src/paths/paths.h"
#include "base/utf8/decode.h"
#include "command_line.h"
#include "commands.h"

namespace quenzil::tools {

namespace {

std::string text_of(const std::filesystem::path& path) {
  return base::utf8::lossy(path.native());
}

int run_paths(const ToolContext&, std::span<const std::string> args) {
  if (const auto parsed = parse_arguments({}, args); !parsed) {
    return usage_error(kPathsCommand, parsed.error().message());
  }
  const app::UserDirs dirs = app::UserDirs::from_environment();
  nlohmann::ordered_json out;
  const std::filesystem::path data_dir = app::app_data_dir(dirs);
  out["data_dir"] = text_of(data_dir);
  out["default_sync_folder"] = text_of(app::default_sync_folder(dirs));
  out["auth_config"] = text_of(app::auth_config_path(data_dir));
  out["log_file"] = text_of(app::log_file_path(data_dir));
  std::cout << out.dump() << "\n";
  return 0;
}

}  // namespace

const Command kPathsCommand{
    "paths", "paths                   print the data folder, default sync folder, auth.json and log file",
    run_paths};

}  // namespace quenzil::tools
