// The connection options shared by every synctool command that talks to a
// sync server: where the data folder is, which server, which token, and
// which device to present. Parsed here once; the engine commands call it.
#pragma once

#include <filesystem>
#include <span>
#include <string>
#include <vector>

#include "base/error.h"
#include "command.h"
#include "command_line.h"
#include "sync-client/src/engine/engine_config.h"
#include "sync-client/src/engine/sync_engine.h"

namespace quenzil::tools {

struct ConnectionOptions {
  // The whole data folder, absolute: sync_state.db, the older
  // sync_state.json and the manifest.
  std::filesystem::path data_dir;
  std::string url;
  std::string token;
  std::string device_id = "quenzil-synctool";
  std::string device_name = "quenzil-synctool";

  std::filesystem::path db_path() const { return data_dir / "sync_state.db"; }
  std::filesystem::path legacy_state_path() const { return data_dir / "sync_state.json"; }
  engine::SyncEngineConfig engine_config() const;
};

// The main engine over the data folder's database, with the one-time import
// of its older state file, on the tool's file system and clock; the data
// folder is made first, or closed to other users (0700). A failure has the
// context "failed to connect sync engine".
base::Result<engine::SyncEngine> connect_main_engine(const ToolContext& tool, const ConnectionOptions& options);

// A memory-only engine (no data folder) on the tool's file system and clock.
base::Result<engine::SyncEngine> connect_memory_engine(const ToolContext& tool, const ConnectionOptions& options);

// A command line with the connection options and the command's own flags
// and words.
struct Invocation {
  ConnectionOptions connection;
  Arguments args;
};

// `args` read by `form` with the connection options added to its flags:
// `--data-dir DIR --url URL --token TOKEN [--device-id ID --device-name
// NAME]`, anywhere among the command's own; the three first are required.
// Each may be given again, the last value counting. DIR is made absolute
// (data_dir_flag.h). The error is the reason for the usage error.
base::Result<Invocation> parse_invocation(CommandForm form, std::span<const std::string> args);

// report_error for a failure of a command that talked to `options`' server.
// A refused token (gRPC status Unauthenticated, anywhere in the chain) says
// which server refused it and what to do: "the sync server <url> did not
// accept the token; sign in again (login) or pass a current --token: <the
// status>".
int report_sync_error(const ConnectionOptions& options, const base::Error& error);

// The usage text of the options, for the commands' usage lines.
inline constexpr const char* kConnectionUsage =
    "--data-dir DIR --url URL --token TOKEN [--device-id ID --device-name NAME]";

}  // namespace quenzil::tools
