// The account commands: `auth show` prints the data folder's "auth.json" as
// the client loads it, the token shown only by its length; `owner-marker
// record|check` drive the sync-folder owner marker as the daemon does, its
// log lines on stderr; the folder is recorded and checked by its full path.
// The data folder is the client's own unless
// --data-dir names another.
#include <iostream>
#include <optional>
#include <string>
#include <system_error>

#include <nlohmann/json.hpp>

#include "app/src/auth/auth_config_file.h"
#include "app/src/auth/sync_folder_owner.h"
#include "app/src/paths/paths.h"
#include "base/json/writer.h"
#include "base/log/output.h"
#include "commands.h"
#include "data_dir_flag.h"

namespace quenzil::tools {

namespace {

int run_auth(const ToolContext& tool, std::span<const std::string> args) {
  const auto flags = parse_arguments({.flags = {kDataDirFlag}, .min_words = 1, .max_words = 1}, args);
  if (!flags) return usage_error(kAuthCommand, flags.error().message());
  if (flags->words()[0] != "show") return usage_error(kAuthCommand, "unknown operation " + flags->words()[0]);
  const auto data_dir = data_dir_flag(*flags);
  if (!data_dir) return report_error(data_dir.error());
  const auto loaded = app::load_auth_config(tool.fs, app::auth_config_path(*data_dir));
  if (!loaded) return report_error(loaded.error());
  if (!loaded->has_value()) {
    // The record is null, and a missing account is what was asked about:
    // said on stderr, with a failing exit code as `git config` does for a
    // key that is not set.
    std::cout << "null\n";
    std::cout.flush();
    return report_failure("nobody is signed in: " + app::auth_config_path(*data_dir).string() +
                          " does not exist");
  }
  app::AuthConfig shown = **loaded;
  shown.bearer_token = "<" + std::to_string(shown.bearer_token.size()) + " bytes>";
  const auto json = app::auth_config_to_json_value(shown);
  if (!json) return report_error(json.error());
  std::cout << base::json::to_compact_text(*json) << "\n";
  return std::cout.flush() ? 0 : 1;
}

int run_owner_marker(const ToolContext& tool, std::span<const std::string> args) {
  const auto flags = parse_arguments(
      {.flags = {required_flag("--root"), required_flag("--username"), kDataDirFlag}, .min_words = 1, .max_words = 1},
      args);
  if (!flags) return usage_error(kOwnerMarkerCommand, flags.error().message());
  const std::string& op = flags->words()[0];
  if (op != "record" && op != "check") return usage_error(kOwnerMarkerCommand, "unknown operation " + op);
  log::log_to_stream(log::filter_from_environment(), log::Stream::Stderr, false);
  const auto data_dir = data_dir_flag(*flags);
  if (!data_dir) return report_error(data_dir.error());
  const auto marker = app::sync_folder_owner_path(*data_dir);
  // The marker names the folder by its full path, as the client's sync
  // folder always is: "." recorded here would match any folder later.
  std::error_code error;
  std::filesystem::path root = std::filesystem::absolute(flags->required("--root"), error).lexically_normal();
  if (error) return report_failure("cannot make " + flags->required("--root") + " a full path: " + error.message());
  // "/srv/Quenzil/" and "/srv/Quenzil" are one folder.
  if (!root.has_filename() && root != root.root_path()) root = root.parent_path();
  const std::string& username = flags->required("--username");
  if (op == "record") {
    app::record_sync_folder_owner(tool.fs, marker, root, username);
    return 0;
  }
  const bool other = app::check_sync_folder_owner(tool.fs, marker, root, username);
  std::cout << nlohmann::ordered_json{{"holdsOtherUsersFiles", other}}.dump() << "\n";
  return std::cout.flush() ? 0 : 1;
}

}  // namespace

const Command kAuthCommand{"auth",
                           "auth show [--data-dir DIR]\n"
                           "                         print auth.json as the client loads it, the token as its length",
                           run_auth};

const Command kOwnerMarkerCommand{
    "owner-marker",
    "owner-marker record|check --root DIR --username NAME [--data-dir DIR]\n"
    "                         record the sync folder's owner, or check whether the folder holds\n"
    "                         another user's files (prints {\"holdsOtherUsersFiles\":true|false})",
    run_owner_marker};

}  // namespace quenzil::tools
