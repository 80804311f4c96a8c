#include "app/dispatch/command_table.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "app/paths/paths.h"
#include "app/signin/browser_sign_in.h"
#include "app/signin/password_sign_in.h"
#include "app/status/status_snapshot.h"
#include "app/ui_commands/session_control.h"
#include "base/log/log.h"

namespace quenzil::app {
namespace {

constexpr const char* kLogTarget = "quenzil_tauri_lib::commands";

using Json = nlohmann::ordered_json;
using Result = base::Result<Json>;

// A command whose body is not built yet answers this instead of nothing.
Result not_available(std::string_view name) {
  return base::fail(std::string(name) + " is not available yet");
}

SignInPlaces sign_in_places(const AppState& state) {
  return SignInPlaces{.data_dir = state.data_dir, .default_sync_root = default_sync_folder()};
}

Result quit(const CommandContext& call) {
  if (auto asked = call.host.exit(0); !asked) {
    QZ_LOG_WARN(kLogTarget, "the shell could not take the exit request ({}); exiting now",
                asked.error().message());
    std::fflush(nullptr);
    std::_Exit(0);
  }
  return Json(nullptr);
}

Result start_sync(const CommandContext& call) {
  QZ_TRY_VOID(app::start_sync(call.host.app(), call.state));
  return Json(nullptr);
}

Result pause_sync(const CommandContext& call) {
  app::pause_sync(call.state);
  return Json(nullptr);
}

Result resume_sync(const CommandContext& call) {
  app::resume_sync(call.state);
  return Json(nullptr);
}

Result sync_now(const CommandContext& call) {
  request_refresh(call.state);
  return Json(nullptr);
}

Result get_status(const CommandContext& call) {
  return status_snapshot_json(app::get_status(call.state));
}

Result is_setup_complete(const CommandContext& call) { return Json(app::is_setup_complete(call.state)); }

Result login(const CommandContext& call) {
  QZ_TRY(const std::string server_url, call.args.string("serverUrl"));
  QZ_TRY(const std::string username, call.args.string("username"));
  QZ_TRY(const std::string password, call.args.string("password"));
  QZ_TRY(const SignedInUser user, app::login(*call.host.app(), call.state, sign_in_places(call.state),
                                             server_url, username, password));
  return signed_in_user_json(user);
}

Result begin_external_login(const CommandContext& call) {
  QZ_TRY(const std::string server_url, call.args.string("serverUrl"));
  QZ_TRY(const std::optional<std::string> provider_id, call.args.optional_string("providerId"));
  QZ_TRY(const SignedInUser user,
         app::begin_external_login(*call.host.app(), call.state, sign_in_places(call.state), server_url,
                                   provider_id ? std::optional<std::string_view>(*provider_id)
                                               : std::nullopt));
  return signed_in_user_json(user);
}

Result open_preferences_window(const CommandContext& call) {
  QZ_TRY_VOID(call.host.show_window("preferences"));
  return Json(nullptr);
}

Result close_preferences_window(const CommandContext& call) {
  QZ_TRY_VOID(call.host.close_window("preferences"));
  return Json(nullptr);
}

#define QZ_NOT_AVAILABLE(command) \
  {#command, [](const CommandContext&) -> Result { return not_available(#command); }}

constexpr std::array<CommandEntry, 41> kCommands = {{
    {"quit", quit},
    {"start_sync", start_sync},
    {"pause_sync", pause_sync},
    {"resume_sync", resume_sync},
    {"sync_now", sync_now},
    {"get_status", get_status},
    {"is_setup_complete", is_setup_complete},
    QZ_NOT_AVAILABLE(get_settings),
    QZ_NOT_AVAILABLE(save_settings),
    {"login", login},
    {"begin_external_login", begin_external_login},
    QZ_NOT_AVAILABLE(get_auth_config),
    QZ_NOT_AVAILABLE(get_current_user),
    QZ_NOT_AVAILABLE(get_storage_stats),
    QZ_NOT_AVAILABLE(list_available_spaces),
    QZ_NOT_AVAILABLE(get_sync_folder),
    QZ_NOT_AVAILABLE(set_sync_folder),
    QZ_NOT_AVAILABLE(set_selected_spaces),
    QZ_NOT_AVAILABLE(update_selected_spaces),
    QZ_NOT_AVAILABLE(logout),
    QZ_NOT_AVAILABLE(get_sign_out_plan),
    QZ_NOT_AVAILABLE(get_recent_activity),
    QZ_NOT_AVAILABLE(get_activity_since),
    QZ_NOT_AVAILABLE(list_conflicts),
    QZ_NOT_AVAILABLE(dismiss_conflict),
    QZ_NOT_AVAILABLE(open_conflict_in_folder),
    QZ_NOT_AVAILABLE(list_failed_mutations),
    QZ_NOT_AVAILABLE(retry_failed_mutation),
    QZ_NOT_AVAILABLE(dismiss_failed_mutation),
    QZ_NOT_AVAILABLE(search_local_files),
    QZ_NOT_AVAILABLE(set_item_pinned),
    QZ_NOT_AVAILABLE(evict_item),
    QZ_NOT_AVAILABLE(run_eviction_sweep),
    QZ_NOT_AVAILABLE(hydrate_item),
    QZ_NOT_AVAILABLE(get_sync_capabilities),
    QZ_NOT_AVAILABLE(open_sync_folder),
    QZ_NOT_AVAILABLE(open_config_folder),
    QZ_NOT_AVAILABLE(check_for_update),
    QZ_NOT_AVAILABLE(apply_update),
    {"open_preferences_window", open_preferences_window},
    {"close_preferences_window", close_preferences_window},
}};

#undef QZ_NOT_AVAILABLE

constexpr size_t kShortestName = 4;   // "quit"
constexpr size_t kLongestName = 24;   // "close_preferences_window"

}  // namespace

std::span<const CommandEntry> command_table() { return kCommands; }

const CommandEntry* find_command(std::string_view name) {
  if (name.size() < kShortestName || name.size() > kLongestName) return nullptr;
  const auto found = std::find_if(kCommands.begin(), kCommands.end(), [&](const CommandEntry& entry) {
    return entry.name.size() == name.size() && entry.name == name;
  });
  return found == kCommands.end() ? nullptr : &*found;
}

}  // namespace quenzil::app
