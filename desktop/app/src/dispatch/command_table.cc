/*
 * Holds the command table of the interface. Each adapter reads its typed arguments from call.args
 * with QZ_TRY, so a missing or mistyped key returns that refusal before the body runs. It then
 * calls the app function that does the work, passing the state and, where needed, the host or its
 * app handle. Finally it turns the result into ordered JSON, or into null for commands that return
 * nothing. kCommands lists the adapters in the contract's order; command_table exposes the list,
 * and find_command searches it by exact name after a length check.
 */
#include "app/src/dispatch/command_table.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "app/src/http/cleartext.h"
#include "app/src/paths/paths.h"
#include "app/src/signin/browser_sign_in.h"
#include "app/src/signin/password_sign_in.h"
#include "app/src/status/status_snapshot.h"
#include "app/src/commands/account_queries.h"
#include "app/src/commands/activity_commands.h"
#include "app/src/commands/failed_changes.h"
#include "app/src/commands/folder_commands.h"
#include "app/src/commands/item_commands.h"
#include "app/src/commands/local_search.h"
#include "app/src/commands/settings_commands.h"
#include "app/src/commands/sign_out.h"
#include "app/src/commands/sync_folder_commands.h"
#include "app/src/commands/session_control.h"
#include "base/log/log.h"

namespace quenzil::app {
namespace {

// Logging target used by quit when it has to fall back to ending the process itself.
constexpr const char* kLogTarget = "quenzil_tauri_lib::commands";

using Json = nlohmann::ordered_json;
using Result = base::Result<Json>;

// Sign-in is given the default sync folder as the root to use for a new account.
SignInPlaces sign_in_places() {
  return SignInPlaces{.default_sync_root = default_sync_folder()};
}

// Asks the host to exit with code 0. If the host refuses, the process ends here: all C streams are
// flushed first, because _Exit runs no exit handlers or destructors and need not flush buffered
// output.
Result quit(const CommandContext& call) {
  if (auto asked = call.host.exit(0); !asked) {
    QZ_LOG_WARN(kLogTarget, "the shell could not take the exit request ({}); exiting now",
                asked.error().message());
    std::fflush(nullptr);
    std::_Exit(0);
  }
  // Reached only when the host accepted the request; the answer is null.
  return Json(nullptr);
}

Result start_sync(const CommandContext& call) {
  // The body's error, such as "not authenticated" without a session, becomes the answer through
  // QZ_TRY_VOID.
  QZ_TRY_VOID(app::start_sync(call.host.app(), call.state));
  return Json(nullptr);
}

Result pause_sync(const CommandContext& call) {
  // Pausing cannot fail, so the answer is always null.
  app::pause_sync(call.state);
  return Json(nullptr);
}

Result resume_sync(const CommandContext& call) {
  app::resume_sync(call.state);
  return Json(nullptr);
}

Result sync_now(const CommandContext& call) {
  // Only asks for a refresh and answers null at once; it does not wait for a sync.
  request_refresh(call.state);
  return Json(nullptr);
}

Result get_status(const CommandContext& call) {
  return status_snapshot_json(app::get_status(call.state));
}

Result is_setup_complete(const CommandContext& call) { return Json(app::is_setup_complete(call.state)); }

Result login(const CommandContext& call) {
  // The keys are read in order, so the refusal names the first one missing. For example, args
  // without password are refused for `password` even though the other two are present.
  QZ_TRY(const std::string server_url, call.args.string("serverUrl"));
  QZ_TRY(const std::string username, call.args.string("username"));
  QZ_TRY(const std::string password, call.args.string("password"));
  // Called with the URL before any sign-in is attempted.
  warn_if_token_in_clear(server_url);
  QZ_TRY(const SignedInUser user, app::login(*call.host.app(), call.state, sign_in_places(),
                                             server_url, username, password));
  return signed_in_user_json(user);
}

Result begin_external_login(const CommandContext& call) {
  QZ_TRY(const std::string server_url, call.args.string("serverUrl"));
  // providerId may be absent or null. The string_view built below points into provider_id, which
  // lives until this adapter returns.
  QZ_TRY(const std::optional<std::string> provider_id, call.args.optional_string("providerId"));
  warn_if_token_in_clear(server_url);
  QZ_TRY(const SignedInUser user,
         app::begin_external_login(*call.host.app(), call.state, sign_in_places(), server_url,
                                   provider_id ? std::optional<std::string_view>(*provider_id)
                                               : std::nullopt));
  return signed_in_user_json(user);
}

// Ends the browser sign-in that runs (its begin_external_login fails with
// "Browser sign-in was cancelled"); with none running, nothing happens.
Result cancel_external_login(const CommandContext& call) {
  // The only effect is cancelling the shared browser sign-in; the answer is always null.
  call.state.browser_sign_in->cancel();
  return Json(nullptr);
}

Result open_preferences_window(const CommandContext& call) {
  // The window is addressed by the label "preferences"; the host's error, if any, is the answer.
  QZ_TRY_VOID(call.host.show_window("preferences"));
  return Json(nullptr);
}

Result close_preferences_window(const CommandContext& call) {
  QZ_TRY_VOID(call.host.close_window("preferences"));
  return Json(nullptr);
}

Result get_auth_config(const CommandContext& call) {
  QZ_TRY(const std::string server_url, call.args.string("serverUrl"));
  // Looks up the server's sign-in configuration and converts it to JSON.
  QZ_TRY(const AuthServerConfig config, app::get_auth_config(call.state, server_url));
  return auth_server_config_to_json(config);
}

Result get_current_user(const CommandContext& call) {
  return current_user_json(app::get_current_user(call.state));
}

Result get_storage_stats(const CommandContext& call) {
  // Fails with the body's error when the stats cannot be gathered.
  QZ_TRY(const StorageStats stats, app::get_storage_stats(call.state));
  return storage_stats_json(stats);
}

Result list_available_spaces(const CommandContext& call) {
  QZ_TRY(const std::vector<SpaceView> spaces, app::list_available_spaces(call.state));
  return space_views_json(spaces);
}

Result get_recent_activity(const CommandContext& call) {
  return activity_events_json(app::get_recent_activity(call.state));
}

Result get_activity_since(const CommandContext& call) {
  // An absent or null sinceId becomes 0, which returns every event in the log. A negative number
  // or a string is refused before the body runs.
  QZ_TRY(const std::optional<uint64_t> since_id, call.args.optional_u64("sinceId"));
  return activity_events_json(app::get_activity_since(call.state, since_id.value_or(0)));
}

Result list_conflicts(const CommandContext& call) {
  return conflict_views_json(app::list_conflicts(call.state));
}

Result dismiss_conflict(const CommandContext& call) {
  // fileName is required; the body's error, such as an unknown file, is the answer.
  QZ_TRY(const std::string file_name, call.args.string("fileName"));
  QZ_TRY_VOID(app::dismiss_conflict(call.state, file_name));
  return Json(nullptr);
}

Result open_conflict_in_folder(const CommandContext& call) {
  QZ_TRY(const std::string file_name, call.args.string("fileName"));
  // Takes the host as well, because the body opens a folder through it.
  QZ_TRY_VOID(app::open_conflict_in_folder(call.state, call.host, file_name));
  return Json(nullptr);
}

Result list_failed_mutations(const CommandContext& call) {
  return failed_mutation_views_json(app::list_failed_mutations(call.state));
}

Result retry_failed_mutation(const CommandContext& call) {
  QZ_TRY(const std::string mutation_id, call.args.string("mutationId"));
  // Fails, for example, with "sync engine not running" when no engine is up.
  QZ_TRY_VOID(app::retry_failed_mutation(call.state, mutation_id));
  return Json(nullptr);
}

Result dismiss_failed_mutation(const CommandContext& call) {
  QZ_TRY(const std::string mutation_id, call.args.string("mutationId"));
  QZ_TRY_VOID(app::dismiss_failed_mutation(call.state, mutation_id));
  return Json(nullptr);
}

Result search_local_files(const CommandContext& call) {
  // query is required; the hits are always answered as a list, even when empty.
  QZ_TRY(const std::string query, call.args.string("query"));
  return local_file_hits_json(app::search_local_files(call.state, query));
}

Result set_item_pinned(const CommandContext& call) {
  QZ_TRY(const std::string item_id, call.args.string("itemId"));
  // pinned must be a JSON boolean: the string "true" is refused before the body runs.
  QZ_TRY(const bool pinned, call.args.boolean("pinned"));
  QZ_TRY(const PinResult result, app::set_item_pinned(call.state, item_id, pinned));
  return pin_result_json(result);
}

Result evict_item(const CommandContext& call) {
  QZ_TRY(const std::string item_id, call.args.string("itemId"));
  // Returns the body's eviction result, or its error, as JSON.
  QZ_TRY(const EvictResult result, app::evict_item(call.state, item_id));
  return evict_result_json(result);
}

Result run_eviction_sweep(const CommandContext& call) {
  // Takes no arguments and sweeps with the settings held in the state.
  QZ_TRY(const EvictionSweepResult result, app::run_eviction_sweep(call.state));
  return eviction_sweep_result_json(result);
}

Result hydrate_item(const CommandContext& call) {
  QZ_TRY(const std::string item_id, call.args.string("itemId"));
  QZ_TRY(const HydrateResult result, app::hydrate_item(call.state, item_id));
  return hydrate_result_json(result);
}

// Built straight from the state; it cannot fail.
Result get_sync_capabilities(const CommandContext& call) { return sync_capabilities_json(call.state); }

Result open_sync_folder(const CommandContext& call) {
  // Opening goes through the host, so the host's error becomes the answer.
  QZ_TRY_VOID(app::open_sync_folder(call.state, call.host));
  return Json(nullptr);
}

Result open_config_folder(const CommandContext& call) {
  QZ_TRY_VOID(app::open_config_folder(call.state, call.host));
  return Json(nullptr);
}

// Needs nothing from the call and always succeeds.
Result check_for_update(const CommandContext&) { return update_info_json(); }

Result apply_update(const CommandContext&) {
  // Any error from app::apply_update becomes the answer.
  QZ_TRY_VOID(app::apply_update());
  return Json(nullptr);
}

Result get_settings(const CommandContext& call) {
  // launchAtLogin is taken from the host's launch-at-login entry rather than from saved settings
  // alone.
  return user_settings_json(app::get_settings(call.state, call.host.launch_at_login()));
}

Result save_settings(const CommandContext& call) {
  // The whole settings object is read and checked here, so a bad field refuses the call before
  // anything is saved.
  QZ_TRY(const UserSettings settings, call.args.settings("settings"));
  QZ_TRY_VOID(app::save_settings(call.state, call.host, settings));
  return Json(nullptr);
}

Result get_sync_folder(const CommandContext& call) {
  return sync_folder_info_json(app::get_sync_folder(call.state));
}

Result set_sync_folder(const CommandContext& call) {
  QZ_TRY(const std::string path, call.args.string("path"));
  // Takes the app handle as well as the state, unlike get_sync_folder.
  QZ_TRY_VOID(app::set_sync_folder(call.host.app(), call.state, path));
  return Json(nullptr);
}

Result set_selected_spaces(const CommandContext& call) {
  // The id list is moved into the body rather than copied.
  QZ_TRY(std::vector<std::string> space_ids, call.args.strings("spaceIds"));
  QZ_TRY_VOID(app::set_selected_spaces(call.state, std::move(space_ids)));
  return Json(nullptr);
}

Result update_selected_spaces(const CommandContext& call) {
  QZ_TRY(std::vector<std::string> space_ids, call.args.strings("spaceIds"));
  // Unlike set_selected_spaces, this passes the app handle too.
  QZ_TRY_VOID(app::update_selected_spaces(call.host.app(), call.state, std::move(space_ids)));
  return Json(nullptr);
}

Result logout(const CommandContext& call) {
  // deleteLocalOnly is required; there is no default.
  QZ_TRY(const bool delete_local_only, call.args.boolean("deleteLocalOnly"));
  QZ_TRY_VOID(app::logout(call.host.app(), call.state, delete_local_only));
  return Json(nullptr);
}

Result get_sign_out_plan(const CommandContext& call) {
  return sign_out_plan_json(app::get_sign_out_plan(call.state));
}


// Entries follow the contract's order, and the dispatch test checks that order. The array size
// must equal the entry count: one entry too many fails to compile, and one too few leaves a
// trailing entry with an empty name and a null run that command_table would still list.
constexpr std::array<CommandEntry, 42> kCommands = {{
    {"quit", quit},
    {"start_sync", start_sync},
    {"pause_sync", pause_sync},
    {"resume_sync", resume_sync},
    {"sync_now", sync_now},
    {"get_status", get_status},
    {"is_setup_complete", is_setup_complete},
    {"get_settings", get_settings},
    {"save_settings", save_settings},
    {"login", login},
    {"begin_external_login", begin_external_login},
    {"cancel_external_login", cancel_external_login},
    {"get_auth_config", get_auth_config},
    {"get_current_user", get_current_user},
    {"get_storage_stats", get_storage_stats},
    {"list_available_spaces", list_available_spaces},
    {"get_sync_folder", get_sync_folder},
    {"set_sync_folder", set_sync_folder},
    {"set_selected_spaces", set_selected_spaces},
    {"update_selected_spaces", update_selected_spaces},
    {"logout", logout},
    {"get_sign_out_plan", get_sign_out_plan},
    {"get_recent_activity", get_recent_activity},
    {"get_activity_since", get_activity_since},
    {"list_conflicts", list_conflicts},
    {"dismiss_conflict", dismiss_conflict},
    {"open_conflict_in_folder", open_conflict_in_folder},
    {"list_failed_mutations", list_failed_mutations},
    {"retry_failed_mutation", retry_failed_mutation},
    {"dismiss_failed_mutation", dismiss_failed_mutation},
    {"search_local_files", search_local_files},
    {"set_item_pinned", set_item_pinned},
    {"evict_item", evict_item},
    {"run_eviction_sweep", run_eviction_sweep},
    {"hydrate_item", hydrate_item},
    {"get_sync_capabilities", get_sync_capabilities},
    {"open_sync_folder", open_sync_folder},
    {"open_config_folder", open_config_folder},
    {"check_for_update", check_for_update},
    {"apply_update", apply_update},
    {"open_preferences_window", open_preferences_window},
    {"close_preferences_window", close_preferences_window},
}};


// These bounds must span every name: a new name shorter than 4 or longer than 24 bytes would never
// be found.
constexpr size_t kShortestName = 4;   // "quit"
constexpr size_t kLongestName = 24;   // "close_preferences_window"

}  // namespace

// A view of the static table: no copy is made, and it stays valid for the whole program.
std::span<const CommandEntry> command_table() { return kCommands; }

const CommandEntry* find_command(std::string_view name) {
  // For example, "qui" (3 bytes) and "close_preferences_windows" (25 bytes) are turned away here
  // without a scan.
  if (name.size() < kShortestName || name.size() > kLongestName) return nullptr;
  // A linear scan that compares sizes before bytes. There is no trimming or case folding, so
  // "get_status " and "Get_status" both miss.
  const auto found = std::find_if(kCommands.begin(), kCommands.end(), [&](const CommandEntry& entry) {
    return entry.name.size() == name.size() && entry.name == name;
  });
  // The returned pointer points into the static table and never dangles.
  return found == kCommands.end() ? nullptr : &*found;
}

}  // namespace quenzil::app
