// `ondemand`: on-demand mode tried from outside, until the daemon runs it.
// Builds the item index from the server's tree (the selected spaces, listed
// breadth first), starts the provider with the real backend on the
// simulated file service for a folder, creates the root's placeholders and
// runs a script of file-manager operations against it, printing every
// result and every execute, progress report and acknowledgement as JSON
// lines. The script language is the simulator's (shell_script.h); the
// commands below add those that reach the client behind the provider.
#include <algorithm>
#include <filesystem>
#include <iostream>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/src/activity/activity_event.h"
#include "app/src/sync_files/leftover_part_files.h"
#include "app/src/state_services/item_index_services.h"
#include "app/src/daemon/session_assembly.h"
#include "app/src/ondemand/provider_start.h"
#include "app/src/paths/paths.h"
#include "app/src/state/app_handle.h"
#include "app/src/state/app_state.h"
#include "base/files.h"
#include "base/rt/task_pool.h"
#include "command_line.h"
#include "commands.h"
#include "connection_options.h"
#include "data_dir_flag.h"
#include "tool_state.h"
#include "ondemand_item_commands.h"
#include "sync-client/src/engine/shared_engine.h"
#include "sync-client/src/engine/spaces_and_tree.h"
#include "sync-client/src/engine/sync_engine.h"
#include "sync-client/src/protocol/sync_records.h"
#include "sync-client-windows-cfapi/platform/sim/shell_script.h"
#include "sync-client-windows-cfapi/platform/sim/sim_json.h"
#include "sync-client-windows-cfapi/platform/sim/sim_platform.h"
#include "sync-client-windows-cfapi/platform/sim/sim_shell.h"

namespace quenzil::tools {

namespace {

using Json = nlohmann::ordered_json;
namespace platform = cfapi::platform;

struct OnDemandOptions {
  // The data folder: --data-dir, else "<root>.data" beside the root. It holds
  // the manifest and the file service's helper folder "outside", and with
  // --data-dir the main engine's state too.
  ConnectionOptions connection;
  bool keep_state = false;  // --data-dir given: the main engine's state is kept there
  std::filesystem::path root;
  std::optional<std::filesystem::path> script;
  app::SyncMode mode = app::SyncMode::kOnDemand;
};

// The error is the reason for the usage error. Each flag may come again, the
// last value counting.
base::Result<OnDemandOptions> parse_options(std::span<const std::string> args) {
  QZ_TRY(const Arguments flags,
         parse_arguments({.flags = {{.name = "--url", .repeatable = true, .required = true},
                                    {.name = "--token", .repeatable = true, .required = true},
                                    {.name = "--root", .repeatable = true, .required = true},
                                    {.name = "--data-dir", .repeatable = true},
                                    {.name = "--script", .repeatable = true},
                                    {.name = "--mode", .repeatable = true}}},
                         args));
  OnDemandOptions options;
  for (const std::string& mode : flags.values("--mode")) {
    if (mode == "mirror") options.mode = app::SyncMode::kMirror;
    else if (mode == "onDemand") options.mode = app::SyncMode::kOnDemand;
    else return base::fail("--mode must be mirror or onDemand, not \"" + mode + "\"");
  }
  options.connection.url = flags.required("--url");
  options.connection.token = flags.required("--token");
  if (auto script = flags.value("--script")) options.script = std::move(*script);
  std::error_code error;
  options.root = std::filesystem::absolute(flags.required("--root"), error);
  if (error) return base::fail("cannot make --root a full path: " + error.message());
  // Never the user's own data folder: without --data-dir, a scratch one
  // beside the root.
  const std::optional<std::string> data_dir = flags.value("--data-dir");
  options.keep_state = data_dir.has_value();
  QZ_TRY(options.connection.data_dir,
         data_dir_option(data_dir ? *data_dir
                                  : (options.root.parent_path() / (options.root.filename().string() + ".data")).string()));
  return options;
}

void print(const Json& line) { std::cout << platform::json_line(line) << '\n' << std::flush; }

// The account of the run: the server, token and device of the flags, the
// root, and the spaces this device has selected on the server (all of the
// user's when none is selected yet).
app::AuthConfig account_of(const OnDemandOptions& options, const engine::SyncEngine& engine) {
  app::AuthConfig config;
  config.server_url = options.connection.url;
  config.bearer_token = options.connection.token;
  config.device_id = options.connection.device_id;
  config.device_name = options.connection.device_name;
  config.sync_root = options.root;
  config.selected_space_ids = engine.state().selected_space_ids;
  return config;
}

// Signs the state in to the run's account and builds the item index as a
// session's start does: the selected spaces' trees listed into the engine,
// the index built from them. The engine becomes the state's main engine,
// which hydration, eviction and the writes made under the root go through.
base::Status sign_in_and_index(const ToolContext& tool, const app::AppState& state,
                               std::shared_ptr<app::AppHandle> handle, const OnDemandOptions& options) {
  auto engine = options.keep_state ? connect_main_engine(tool, options.connection)
                                   : connect_memory_engine(tool, options.connection);
  if (!engine) return std::unexpected(std::move(engine.error()));
  QZ_TRY_VOID(engine::refresh_selected_spaces(*engine));
  app::AuthConfig account = account_of(options, *engine);
  state.auth_config->set(account);
  state.sync_mode->set(options.mode);
  const engine::SharedEngine shared(std::move(*engine));
  const app::DaemonSession session = app::make_session(std::move(handle), state, std::move(account),
                                                       state.session_generation->load(), {}, {});
  QZ_TRY(const engine::TreeWalk walk, app::index_session_spaces(session, shared));
  // A server whose tree names a folder twice, or loops, was listed once.
  if (!walk.repeated_folders.empty()) {
    print(Json{{"event", "folders_listed_once"}, {"folders", walk.repeated_folders}});
  }
  print(Json{{"event", "index"},
             {"spaces", shared.lock()->state().selected_space_ids},
             {"files", app::count_index_items(state).files},
             {"folders", app::count_index_items(state).folders}});
  state.engine->set(shared);
  // What earlier runs downloaded: hydration replaces only those bytes.
  app::load_session_files(state);
  return {};
}

// What the script may do besides the file manager's operations.
std::vector<platform::ScriptCommand> client_commands(const app::AppState& state) {
  return {
      {"reenumerate", 0, 1, "reenumerate [DIR]",
       [state](platform::FileManager&, const std::vector<platform::ScriptWord>& words, std::string_view, Json& result) {
         const std::vector<std::string> paths = {words.empty() ? std::string() : words[0].text};
         result["path"] = paths[0];
         app::reenumerate_paths(state, paths);
         result["ok"] = true;
       }},
  };
}

// The shell's stand-in: nothing to show, but with it in the state the
// backend records what it refused (a write the placement rules do not
// allow) in the activity log, as it does for the daemon.
class SilentAppHandle final : public app::AppHandle {
 public:
  base::Status emit_event(std::string_view, std::string_view) override { return {}; }
  base::Status show_notification(std::string_view, std::string_view) override { return {}; }
  base::Status open_url(std::string_view) override { return {}; }
};

// The "sync_error" entries the backend records, each reported once: in the
// result of the operation that caused it, or as an event at the end.
class SyncErrors {
 public:
  explicit SyncErrors(app::AppState state) : state_(std::move(state)) {}

  // Marks `result` failed with the entries recorded since the last call.
  void put_into(Json& result) {
    Json found = take();
    if (found.empty()) return;
    if (result.value("ok", false)) {
      result["ok"] = false;
      result["error"] = "sync_error";
      result["message"] = found.front()["message"];
    }
    result["sync_errors"] = std::move(found);
  }

  // The entries recorded since the last call, one event line each.
  std::vector<Json> take_events() {
    std::vector<Json> lines;
    for (Json& entry : take()) {
      Json line{{"event", "sync_error"}};
      line.update(entry);
      lines.push_back(std::move(line));
    }
    return lines;
  }

 private:
  Json take() {
    Json found = Json::array();
    const std::vector<app::ActivityEvent> newest_first = state_.activity_log->since(seen_);
    for (auto it = newest_first.rbegin(); it != newest_first.rend(); ++it) {
      const app::ActivityEvent& entry = *it;
      seen_ = std::max(seen_, entry.id);
      if (entry.kind != app::ActivityKind::kSyncError) continue;
      found.push_back(Json{{"name", entry.file_name}, {"message", entry.detail.value_or("")}});
    }
    return found;
  }

  app::AppState state_;
  uint64_t seen_ = 0;
};

int run_ondemand(const ToolContext& tool, std::span<const std::string> args) {
  const base::Result<OnDemandOptions> options = parse_options(args);
  if (!options) return usage_error(kOnDemandCommand, options.error().message());
  if (auto made = base::create_folders(tool.fs, options->root, 0777); !made) {
    return report_failure("cannot create " + options->root.string() + ": " +
                          base::root_cause(made.error()).message());
  }
  // The data folder and the file service's helper folder in it are the
  // user's alone, whoever made them and whether or not the run goes on.
  const std::filesystem::path& data_dir = options->connection.data_dir;
  const std::filesystem::path outside = data_dir / "outside";
  for (const std::filesystem::path& folder : {data_dir, outside}) {
    if (auto made = app::ensure_private_dir(tool.fs, folder); !made) return report_error(made.error());
  }
  std::istringstream script_file;
  if (options->script) {
    auto text = base::read_whole_file(tool.fs, *options->script);
    if (!text) return report_failure("cannot read " + options->script->string());
    script_file.str(std::move(*text));
  }

  // The service and the pool outlive the state, whose slot holds the provider.
  platform::SimOptions sim_options;
  sim_options.outside_dir = outside;
  platform::SimPlatform sim(sim_options);
  rt::TaskPool pool("provider", 4);
  rt::TaskPool read_pool("provider-read", 4);
  const app::AppState state = tool_app_state(tool, data_dir);
  const auto handle = std::make_shared<SilentAppHandle>();
  state.app_handle_slot->set(handle);
  if (auto built = sign_in_and_index(tool, state, handle, *options); !built) {
    return report_sync_error(options->connection, built.error());
  }
  // Downloads an earlier run left unfinished, as the daemon's start clears them.
  if (const size_t removed = app::remove_leftover_part_files(tool.fs, options->root); removed > 0) {
    print(Json{{"event", "part_files_removed"}, {"count", removed}});
  }
  platform::SimShell shell(sim, options->root);
  if (options->mode == app::SyncMode::kMirror) {
    // Mirror mode hydrates into the plain folder: no provider, no placeholders.
    print(Json{{"event", "started"}, {"root", options->root.string()}, {"mode", "mirror"}});
    const std::vector<platform::ScriptCommand> extra = item_commands(state, nullptr);
    const platform::ScriptSummary summary =
        platform::run_shell_script(shell, options->script ? script_file : std::cin, std::cout, extra);
    std::cout.flush();
    return summary.failed == 0 && summary.violations == 0 ? 0 : 1;
  }
  if (auto started = app::start_on_demand_mode(state, cfapi::ProviderRuntime{sim, pool, read_pool}); !started) {
    return report_error(started.error().wrap("failed to start the on-demand provider"));
  }
  print(Json{{"event", "started"}, {"root", options->root.string()}});

  // The provider's placeholder operations stay good until it is stopped below.
  std::optional<app::OnDemandFiles> files;
  std::optional<cfapi::TaskCount> tasks;
  state.cfapi_provider_slot->with_provider([&](const cfapi::CfApiProvider& provider) {
    files.emplace(app::OnDemandFiles{sim, provider.placeholders()});
    tasks.emplace(provider.tasks());
  });
  std::vector<platform::ScriptCommand> extra = client_commands(state);
  for (platform::ScriptCommand& command : item_commands(state, files ? &*files : nullptr)) {
    extra.push_back(std::move(command));
  }
  SyncErrors errors(state);
  platform::ScriptHooks hooks;
  hooks.after_operation = [&](Json& result) {
    // What the operation handed the provider (an upload after a write) ends
    // before its result is printed, so the result can say what was refused.
    if (tasks && !tasks->wait_idle(sim_options.answer_timeout)) {
      result["provider_busy"] = true;
    }
    sim.settle(sim_options.answer_timeout);
    errors.put_into(result);
  };
  hooks.before_end = [&] {
    std::vector<Json> found;
    if (!app::stop_cfapi_provider(state)) {
      found.push_back(Json{{"event", "stopped"},
                           {"ok", false},
                           {"message", "the provider stopped while uploads were still running"}});
    }
    for (Json& line : errors.take_events()) found.push_back(std::move(line));
    return found;
  };
  const platform::ScriptSummary summary = platform::run_shell_script(
      shell, options->script ? script_file : std::cin, std::cout, extra, hooks);
  std::cout.flush();
  return summary.failed == 0 && summary.violations == 0 ? 0 : 1;
}

}  // namespace

const Command kOnDemandCommand{
    "ondemand",
    "ondemand --url URL --token T --root DIR [--data-dir DIR] [--script FILE] [--mode mirror|onDemand]\n"
    "      run the provider with the real backend on the simulated file service for DIR and\n"
    "      play a script of file-manager operations (FILE or standard input), one JSON line each;\n"
    "      \"hydrate PATH\", \"evict PATH\" and \"sweep BUDGET\" print their result records.\n"
    "      --mode mirror hydrates into DIR as a plain folder, without the provider",
    run_ondemand};

}  // namespace quenzil::tools
