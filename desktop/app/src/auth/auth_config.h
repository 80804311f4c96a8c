// The signed-in account as saved in "auth.json": where the server is, who the
// user and this device are, and the sync folder with its selected spaces.
// Holding one means signed in. Sign-in builds it, the folder and space
// commands change it, the sync daemon builds each engine's configuration
// from it (sync_engine_config in app/daemon/account_engine_config.h); the
// file operations are in auth_config_file.h.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/json/writer.h"

namespace quenzil::app {

struct AuthConfig {
  std::string server_url;               // the HTTP(S) API base
  std::optional<std::string> grpc_url;  // the sync endpoint, when it differs
  std::string bearer_token;
  std::string username;
  std::string user_email;
  std::string device_id;
  std::string device_name;
  std::filesystem::path sync_root;
  std::vector<std::string> selected_space_ids;
  std::optional<bool> telemetry_enabled;  // kept as found; nothing reads it
  bool operator==(const AuthConfig&) const = default;
};

// Reads the whole text of "auth.json". Keys in any order, unknown keys
// skipped; `grpc_url` and `telemetry_enabled` may be missing or null,
// `selected_space_ids` missing (empty) but not null; every other key is
// required. The error is the JSON reader's ("missing field `username` at
// line 9 column 1"); it never quotes the token.
base::Result<AuthConfig> auth_config_from_json(std::string_view text);

// The file's text: two-space indent, the keys in field order, null for an
// absent optional, no final newline. Fails with "path contains invalid
// UTF-8 characters" when `sync_root` is not UTF-8.
base::Result<std::string> auth_config_to_json(const AuthConfig& config);
// The same as a JSON value, for callers that show the record in other layouts.
base::Result<base::json::JsonValue> auth_config_to_json_value(const AuthConfig& config);

}  // namespace quenzil::app
