/*
 * Answers the interface's account queries. Each signed-in query first copies the server address,
 * token and selected space ids out of the locked auth config. It then sends a GET with a bearer
 * header on the state's clock, turns 4xx and 5xx statuses into error texts, and decodes the JSON
 * body. get_auth_config sends no token and goes through fetch_auth_server_config. The *_json
 * functions turn the results into ordered JSON, with null for unknown values.
 */
#include "app/src/commands/account_queries.h"

#include <algorithm>

#include "app/src/http/cleartext.h"
#include "app/src/http/http_client.h"
#include "app/src/http/status_text.h"
#include "app/src/sync_files/text_helpers.h"
#include "app/src/signin/account_calls.h"

namespace quenzil::app {
namespace {

using Json = nlohmann::ordered_json;

// A copy of the account fields one request needs, so no lock is held during the request.
struct SignedInRequest {
  std::string url;
  std::string bearer_token;
  std::vector<std::string> selected_space_ids;
};

// Copies what the request needs and lets go of the account before any
// network traffic.
base::Result<SignedInRequest> signed_in_request(const AppState& state, std::string_view path) {
  const auto config = state.auth_config->lock();
  if (!*config) return base::fail("not authenticated");
  return SignedInRequest{(*config)->server_url + std::string(path), (*config)->bearer_token,
                         (*config)->selected_space_ids};
}

// The answer's body of a 1xx to 3xx status, in the texts the interface
// shows for the account queries.
base::Result<std::string> get_with_token(const AppState& state, const SignedInRequest& request) {
  const HttpRequest http{HttpMethod::kGet, request.url,
                         {{"Authorization", "Bearer " + request.bearer_token}}, {}};
  // Rejected requests are never sent. In the tests, a token containing CR LF ends here.
  if (!check_http_request(http)) return base::fail("builder error");
  const std::string for_url = " for url (" + request.url + ")";
  HttpOptions options;
  options.clock = state.clock.get();
  // The state's clock is the one the client's stall check measures.
  auto answer = send_http_request(http, options);
  if (!answer) return base::fail("error sending request" + for_url, std::move(answer).error());
  // Only 4xx and 5xx are errors; 1xx to 3xx fall through to the body. For example, 401 becomes
  // "HTTP status client error (401 Unauthorized) for url (<url>)", and the server's body is
  // dropped.
  if (answer->status >= 400 && answer->status <= 499) {
    return base::fail("HTTP status client error (" + status_text(answer->status) + ")" + for_url);
  }
  if (answer->status >= 500 && answer->status <= 599) {
    return base::fail("HTTP status server error (" + status_text(answer->status) + ")" + for_url);
  }
  // The body error is checked only after the status, so a 5xx with an unreadable body still
  // reports the status.
  if (answer->body_error) return base::fail("error decoding response body", *answer->body_error);
  return std::move(answer->body);
}

template <typename Decode>
auto decode_body(const std::string& body, Decode decode) -> decltype(decode(std::string_view())) {
  auto value = decode(body);
  if (!value) return base::fail("error decoding response body", std::move(value).error());
  return value;
}

// An unknown count becomes JSON null rather than 0.
Json optional_json(const std::optional<int64_t>& value) { return value ? Json(*value) : Json(nullptr); }

}  // namespace

base::Result<AuthServerConfig> get_auth_config(const AppState& state, std::string_view server_url) {
  // This only logs a warning; plain http to another machine is still sent.
  warn_if_token_in_clear(server_url);
  HttpOptions options;
  options.clock = state.clock.get();
  return fetch_auth_server_config(server_url, options);
}

std::optional<CurrentUser> get_current_user(const AppState& state) {
  const auto config = state.auth_config->lock();
  if (!*config) return std::nullopt;
  // Built from the stored account without any request, so it works with the server offline.
  return CurrentUser{(*config)->username, (*config)->user_email, initials_of((*config)->username),
                     (*config)->server_url};
}

base::Result<StorageStats> get_storage_stats(const AppState& state) {
  QZ_TRY(const SignedInRequest request, signed_in_request(state, "/api/users/me/storage"));
  QZ_TRY(const std::string body, get_with_token(state, request));
  QZ_TRY(const ApiStorageStats stats, decode_body(body, api_storage_stats_from_json));
  return StorageStats{stats.used_bytes, stats.file_count, stats.quota_bytes};
}

base::Result<std::vector<SpaceView>> list_available_spaces(const AppState& state) {
  QZ_TRY(const SignedInRequest request,
         signed_in_request(state, "/api/spaces?mine_only=true&top_level_only=true"));
  QZ_TRY(const std::string body, get_with_token(state, request));
  QZ_TRY(const std::vector<ApiSpace> spaces, decode_body(body, api_spaces_from_json));
  std::vector<SpaceView> views;
  views.reserve(spaces.size());
  for (const ApiSpace& space : spaces) {
    // The selected ids come from the snapshot taken before the request. Matching is exact string
    // equality, so "a1" does not select "A1".
    const bool selected = std::find(request.selected_space_ids.begin(), request.selected_space_ids.end(),
                                    space.id) != request.selected_space_ids.end();
    // The views keep the server's order, and an id selected but not listed gets no entry.
    views.push_back(SpaceView{space.id, space.name, space.document_count, space.total_size_bytes,
                              space.owner_username, selected});
  }
  return views;
}

Json current_user_json(const std::optional<CurrentUser>& user) {
  // With no user, the result is the JSON null literal rather than an empty object.
  if (!user) return nullptr;
  return Json{{"username", user->username},
              {"email", user->email},
              {"initials", user->initials},
              {"serverUrl", user->server_url}};
}

Json storage_stats_json(const StorageStats& stats) {
  return Json{{"usedBytes", stats.used_bytes},
              {"fileCount", stats.file_count},
              {"quotaBytes", optional_json(stats.quota_bytes)}};
}

Json space_views_json(const std::vector<SpaceView>& spaces) {
  Json out = Json::array();
  for (const SpaceView& space : spaces) {
    out.push_back(Json{{"id", space.id},
                       {"name", space.name},
                       {"documentCount", optional_json(space.document_count)},
                       {"totalSizeBytes", optional_json(space.total_size_bytes)},
                       {"ownerUsername", space.owner_username ? Json(*space.owner_username) : Json(nullptr)},
                       {"isSelected", space.is_selected}});
  }
  return out;
}

}  // namespace quenzil::app
