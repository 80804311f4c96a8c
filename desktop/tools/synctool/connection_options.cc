/*
 * Builds the sync engine connection shared by the tool's commands. parse_invocation adds the
 * common connection flags to a command's own form, parses once and fills ConnectionOptions from
 * the result. engine_config turns those options into the engine's configuration.
 * connect_main_engine uses that configuration with the on-disk store paths under the data
 * directory, which it first makes private; connect_memory_engine uses it without them.
 * report_sync_error turns a failure whose cause chain holds a gRPC unauthenticated status into
 * advice to sign in again.
 */
#include "connection_options.h"

#include "app/src/paths/paths.h"
#include "data_dir_flag.h"

#include <optional>
#include <utility>

#include "base/url_display.h"
#include "commands.h"

namespace quenzil::tools {

engine::SyncEngineConfig ConnectionOptions::engine_config() const {
  return engine::SyncEngineConfig{
      .server_url = url,
      .bearer_token = token,
      .context = {.device_id = device_id,
                  .device_name = device_name,
                  .platform = protocol::kRequestPlatform,
                  .client_version = protocol::kClientVersion},
  };
}

base::Result<engine::SyncEngine> connect_main_engine(const ToolContext& tool, const ConnectionOptions& options) {
  if (auto made = app::ensure_private_dir(tool.fs, options.data_dir); !made) {
    return base::fail("failed to connect sync engine", std::move(made).error());
  }
  auto engine = engine::SyncEngine::connect_with_store(options.engine_config(), options.db_path(),
                                                       options.legacy_state_path(), tool.clock, tool.fs);
  if (!engine) return base::fail("failed to connect sync engine", std::move(engine).error());
  return engine;
}

base::Result<engine::SyncEngine> connect_memory_engine(const ToolContext& tool, const ConnectionOptions& options) {
  return engine::SyncEngine::connect(options.engine_config(), tool.clock, tool.fs);
}

base::Result<Invocation> parse_invocation(CommandForm form, std::span<const std::string> args) {
  // Required but repeatable, so giving one of these twice is not an error; the last value counts.
  for (std::string_view name : {"--data-dir", "--url", "--token"}) {
    form.flags.push_back({.name = name, .repeatable = true, .required = true});
  }
  for (std::string_view name : {"--device-id", "--device-name"}) {
    form.flags.push_back({.name = name, .repeatable = true});
  }
  QZ_TRY(Arguments parsed, parse_arguments(form, args));
  Invocation invocation{.connection = {}, .args = std::move(parsed)};
  ConnectionOptions& connection = invocation.connection;
  // A bad --data-dir fails the whole invocation before the URL and token are read.
  QZ_TRY(connection.data_dir, data_dir_flag(invocation.args));
  connection.url = invocation.args.required("--url");
  connection.token = invocation.args.required("--token");
  // The device flags are optional; when absent, the fields keep the values ConnectionOptions
  // starts with.
  if (auto id = invocation.args.value("--device-id")) connection.device_id = std::move(*id);
  if (auto name = invocation.args.value("--device-name")) connection.device_name = std::move(*name);
  return invocation;
}

namespace {

// gRPC's status code for UNAUTHENTICATED.
constexpr int kUnauthenticated = 16;

bool refused_token(const base::Error& error) {
  // Walks the whole cause chain, so a refusal still counts when it is wrapped under other errors.
  for (const base::Error* at = &error; at != nullptr; at = at->cause()) {
    if (at->grpc_status() && at->grpc_status()->code == kUnauthenticated) return true;
  }
  return false;
}

}  // namespace

int report_sync_error(const ConnectionOptions& options, const base::Error& error) {
  if (!refused_token(error)) return report_error(error);
  // The URL goes through url_for_display before it appears in the message.
  return report_error(error.wrap("the sync server " + base::url_for_display(options.url) +
                                 " did not accept the token; sign in again (login) or pass a current --token"));
}

}  // namespace quenzil::tools
