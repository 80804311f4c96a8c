// What the web interface asks about the server and the signed-in account:
// a server's sign-in options before anyone signs in (get_auth_config), the
// signed-in user (get_current_user, no request), the storage used
// (get_storage_stats) and the user's top-level spaces with the selected ones
// marked (list_available_spaces). Each request goes straight to the server
// on a connection of its own, gives up after the HTTP client's stall limit
// (no byte moved for 60 s on the state's clock), and holds no lock while it
// waits. Blocking.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/src/auth/account_records.h"
#include "app/src/state/app_state.h"
#include "base/error.h"

namespace quenzil::app {

// The header's and the preferences window's view of the account.
struct CurrentUser {
  std::string username;
  std::string email;
  std::string initials;  // initials_of(username)
  std::string server_url;
  bool operator==(const CurrentUser&) const = default;
};

struct StorageStats {
  int64_t used_bytes = 0;
  int64_t file_count = 0;
  std::optional<int64_t> quota_bytes;
  bool operator==(const StorageStats&) const = default;
};

struct SpaceView {
  std::string id;
  std::string name;
  std::optional<int64_t> document_count;
  std::optional<int64_t> total_size_bytes;
  std::optional<std::string> owner_username;
  bool is_selected = false;  // its id is among the account's selected ids, byte for byte
  bool operator==(const SpaceView&) const = default;
};

// GET "<serverUrl without trailing "/">/api/auth/config", no token. Errors:
// "could not reach <url>: <reason>", "auth config failed (<status>): <body>",
// "failed to parse /api/auth/config response". An "http://" address to
// another machine is allowed, with a warning in the log.
base::Result<AuthServerConfig> get_auth_config(const AppState& state, std::string_view server_url);

// None when signed out.
std::optional<CurrentUser> get_current_user(const AppState& state);

// GET "<server_url>/api/users/me/storage" with the token. Errors: "not
// authenticated"; "error sending request for url (<url>)" when there was no
// answer (the stall limit included); "HTTP status client error (<status>)
// for url (<url>)" for 4xx, "HTTP status server error (<status>) for url
// (<url>)" for 5xx; "error decoding response body"; "builder error" for an
// address or token that cannot make a request. The token is never shown.
base::Result<StorageStats> get_storage_stats(const AppState& state);

// GET "<server_url>/api/spaces?mine_only=true&top_level_only=true" with the
// token; the server's order. Errors as get_storage_stats.
base::Result<std::vector<SpaceView>> list_available_spaces(const AppState& state);

// {"username", "email", "initials", "serverUrl"}; null when none.
nlohmann::ordered_json current_user_json(const std::optional<CurrentUser>& user);
// {"usedBytes", "fileCount", "quotaBytes"}
nlohmann::ordered_json storage_stats_json(const StorageStats& stats);
// [{"id", "name", "documentCount", "totalSizeBytes", "ownerUsername", "isSelected"}, ...]
nlohmann::ordered_json space_views_json(const std::vector<SpaceView>& spaces);

}  // namespace quenzil::app
