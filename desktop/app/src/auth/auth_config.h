// The signed-in account as saved in "auth.json": where the server is, who the
// user and this device are, and the sync folder with its selected spaces.
// sync_engine_config (app/src/daemon/account_engine_config.h) turns it into
// an engine's configuration.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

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
  std::optional<bool> telemetry_enabled;
  bool operator==(const AuthConfig&) const = default;
};

}  // namespace quenzil::app
