// The JSON bodies of the account requests to the server (sign-in, code
// exchange, profile, sign-in options, storage use, spaces): what the client
// sends and the strict readers of what it gets back. The sign-in flows and
// the account commands call them around their HTTP requests.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/json/writer.h"

namespace quenzil::app {

// Body of POST "/api/auth/login".
struct LoginRequest {
  std::string username;
  std::string password;
};

// Body of POST "/api/auth/desktop/exchange": the one-time code the browser
// brought back to the loopback listener.
struct DesktopExchangeRequest {
  std::string code;
};

// Answer to both of those; `token` becomes the bearer token.
struct LoginResponse {
  std::string token;
  bool operator==(const LoginResponse&) const = default;
};

// Answer to GET "/api/auth/me".
struct UserProfile {
  std::string id;
  std::string username;
  std::string email;
  std::string role;
  bool operator==(const UserProfile&) const = default;
};

// One sign-in provider of the server.
struct ProviderMetadata {
  std::string id;
  std::string label;
  std::string icon;
  std::string login_path;
  std::string desktop_login_path;  // what browser sign-in opens under the server address
  bool configured = false;
  bool operator==(const ProviderMetadata&) const = default;
};

// Answer to GET "/api/auth/config": the ways of signing in the server offers.
struct AuthServerConfig {
  bool allow_local_auth = false;
  bool desktop_external_auth_enabled = false;
  bool enable_per_user_watch = false;
  std::vector<ProviderMetadata> providers;
  bool operator==(const AuthServerConfig&) const = default;
};

// One element of the answer to GET "/api/spaces?...".
struct ApiSpace {
  std::string id;
  std::string name;
  std::optional<int64_t> document_count;
  std::optional<int64_t> total_size_bytes;
  std::optional<std::string> owner_username;
  bool operator==(const ApiSpace&) const = default;
};

// Answer to GET "/api/users/me/storage".
struct ApiStorageStats {
  int64_t used_bytes = 0;
  int64_t file_count = 0;
  std::optional<int64_t> quota_bytes;  // none: no quota
  bool operator==(const ApiStorageStats&) const = default;
};

// Compact JSON, keys in field order; sent with Content-Type
// "application/json".
std::string login_request_to_json(const LoginRequest& request);
std::string desktop_exchange_request_to_json(const DesktopExchangeRequest& request);

// Each reader takes a whole answer body: one JSON value with nothing but
// blanks, tabs, carriage returns and line feeds around it; keys in any
// order, unknown keys skipped, a key twice refused, null only for the
// optional keys, integers in the signed 64-bit range without fraction or
// exponent. The error is the JSON reader's text with its position; callers
// put their own message in front of it.
base::Result<LoginResponse> login_response_from_json(std::string_view body);
base::Result<UserProfile> user_profile_from_json(std::string_view body);
base::Result<AuthServerConfig> auth_server_config_from_json(std::string_view body);
base::Result<std::vector<ApiSpace>> api_spaces_from_json(std::string_view body);
base::Result<ApiStorageStats> api_storage_stats_from_json(std::string_view body);

// The sign-in options as the web interface receives them: the server's keys
// in the same order.
base::json::JsonValue auth_server_config_to_json(const AuthServerConfig& config);

}  // namespace quenzil::app
