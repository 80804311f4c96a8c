#include "connection_options.h"

#include "app/paths/paths.h"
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

base::Result<ParsedArgs> parse_connection_options(std::span<const std::string> args) {
  ParsedArgs parsed;
  std::optional<std::string> data_dir, url, token;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& word = args[i];
    std::string* target = nullptr;
    std::optional<std::string>* required = nullptr;
    if (word == "--data-dir") required = &data_dir;
    else if (word == "--url") required = &url;
    else if (word == "--token") required = &token;
    else if (word == "--device-id") target = &parsed.connection.device_id;
    else if (word == "--device-name") target = &parsed.connection.device_name;
    else {
      parsed.rest.push_back(word);
      continue;
    }
    if (i + 1 == args.size()) return base::fail("option " + word + " needs a value");
    const std::string& value = args[++i];
    if (required) *required = value;
    else *target = value;
  }
  if (!data_dir) return base::fail("missing option --data-dir");
  if (!url) return base::fail("missing option --url");
  if (!token) return base::fail("missing option --token");
  QZ_TRY(parsed.connection.data_dir, data_dir_option(*data_dir));
  parsed.connection.url = *url;
  parsed.connection.token = *token;
  return parsed;
}

namespace {

constexpr int kUnauthenticated = 16;

bool refused_token(const base::Error& error) {
  for (const base::Error* at = &error; at != nullptr; at = at->cause()) {
    if (at->grpc_status() && at->grpc_status()->code == kUnauthenticated) return true;
  }
  return false;
}

}  // namespace

int report_sync_error(const ConnectionOptions& options, const base::Error& error) {
  if (!refused_token(error)) return report_error(error);
  return report_error(error.wrap("the sync server " + base::url_for_display(options.url) +
                                 " did not accept the token; sign in again (login) or pass a current --token"));
}

}  // namespace quenzil::tools
