/*
 * A fake account server for tests. answer routes a recorded request by path to the login, code
 * exchange, config, profile, storage and spaces handlers, and gives no answer for paths it does
 * not serve. mutex_ guards the options, the issued desktop codes and the code counter, and each
 * handler holds it only around the shared state it reads. A provider's desktop login page issues a
 * single-use code and redirects to the caller's callback with it; exchange then trades that code
 * for the configured token. Storage and space figures are worked out on each request by walking
 * the drive model's trees.
 */
#include "testing/account_api.h"

#include <nlohmann/json.hpp>

#include "base/rt/mutex.h"

namespace quenzil::testkit {
namespace {

using Json = nlohmann::ordered_json;

// The answer carries no extra headers; its body is the JSON dumped to text.
HttpAnswer json_answer(int status, const Json& body) { return HttpAnswer{status, body.dump(), {}}; }
HttpAnswer error_answer(int status, std::string_view text) {
  return json_answer(status, Json{{"error", text}});
}

// -1 marks a non-hex character, which makes form_decode leave a malformed % sequence as literal
// text.
int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// %XX sequences decoded, '+' as a blank: the query's form encoding.
std::string form_decode(std::string_view text) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '+') {
      out += ' ';
    } else if (text[i] == '%' && i + 2 < text.size() && hex_digit(text[i + 1]) >= 0 &&
               hex_digit(text[i + 2]) >= 0) {
      out += static_cast<char>(hex_digit(text[i + 1]) * 16 + hex_digit(text[i + 2]));
      i += 2;
    } else {
      out += text[i];
    }
  }
  return out;
}

// The object `body` holds, with a string under each of `keys`; none otherwise.
std::optional<Json> json_object_with(std::string_view body, std::initializer_list<const char*> keys) {
  // With exceptions off, bad JSON parses to a discarded value, which is not an object, so bad text
  // and wrong shapes both give none.
  Json parsed = Json::parse(body, nullptr, /*allow_exceptions=*/false);
  if (!parsed.is_object()) return std::nullopt;
  for (const char* key : keys) {
    if (!parsed.contains(key) || !parsed[key].is_string()) return std::nullopt;
  }
  return parsed;
}

struct SpaceUse {
  int64_t files = 0;
  int64_t bytes = 0;
};

void add_folder_use(const DriveModel& drive, const std::string& space_id, const std::string& folder_id,
                    SpaceUse& use) {
  std::string page_token;
  do {
    // A failed page ends this folder's walk early, and the counts keep only what was read before
    // it.
    auto page = drive.list_tree(space_id, folder_id, page_token, kMaxPageSize);
    if (!page) return;
    for (const SyncItem& item : page->items) {
      if (item.item_type == kItemTypeFile) {
        ++use.files;
        use.bytes += item.size_bytes;
      } else {
        // Any item that is not a file is walked as a folder, and its files add to the same totals.
        add_folder_use(drive, space_id, item.item_id, use);
      }
    }
    page_token = page->next_page_token;
  } while (!page_token.empty());
}

SpaceUse space_use(const DriveModel& drive, const std::string& space_id) {
  SpaceUse use;
  // Starts the walk from the empty folder id and adds every file's count and size found beneath
  // it.
  add_folder_use(drive, space_id, "", use);
  return use;
}

}  // namespace

TestAccount account_named(std::string username) {
  TestAccount account;
  account.email = username.find('@') == std::string::npos ? username + "@example.com" : username;
  account.username = std::move(username);
  return account;
}

AccountApi::AccountApi(AccountApiOptions options, const DriveModel* drive)
    : drive_(drive), options_(std::move(options)) {}

std::optional<HttpAnswer> AccountApi::answer(const RecordedHttpRequest& request) {
  const std::string_view path = request.path();
  const bool get = request.method == "GET";
  const bool post = request.method == "POST";
  // Wraps a handler so that a wrong method gets 405 before the handler runs.
  const auto only = [&](bool allowed, auto&& answer) -> HttpAnswer {
    return allowed ? answer() : error_answer(405, "method not allowed");
  };
  if (path == "/api/auth/login") return only(post, [&] { return login(request); });
  if (path == "/api/auth/desktop/exchange") return only(post, [&] { return exchange(request); });
  if (path == "/api/auth/config") return only(get, [&] { return server_config(); });
  // These three paths need a GET and a bearer token. The method is checked first, so a POST
  // without a token gets 405, not 401.
  if (path == "/api/auth/me" || path == "/api/users/me/storage" || path == "/api/spaces") {
    if (!get) return error_answer(405, "method not allowed");
    if (!authorized(request)) return error_answer(401, "unauthorized");
    if (path == "/api/auth/me") return profile();
    if (path == "/api/users/me/storage") return storage();
    return spaces();
  }
  // Any other path that is not a provider's desktop login page gets no answer.
  if (!is_provider_page(path)) return std::nullopt;
  return only(get, [&] { return desktop_login(request); });
}

bool AccountApi::is_provider_page(std::string_view path) const {
  rt::MutexLock lock(mutex_);
  for (const TestSignInProvider& p : options_.providers) {
    const std::string_view page = p.desktop_login_path;
    // Compares only the part of the configured path before '?', so a path configured with a query
    // still matches the bare request path.
    if (page.substr(0, page.find('?')) == path) return true;
  }
  return false;
}

std::string AccountApi::issue_desktop_code() {
  rt::MutexLock lock(mutex_);
  // Each code is numbered from next_code_ and stays in codes_ until it is exchanged.
  std::string code = "code-" + std::to_string(next_code_++);
  codes_.insert(code);
  return code;
}

void AccountApi::set_token(std::optional<std::string> token) {
  rt::MutexLock lock(mutex_);
  options_.token = std::move(token);
}

std::optional<std::string> AccountApi::token() const {
  rt::MutexLock lock(mutex_);
  return options_.token;
}

std::string AccountApi::issued_token() const {
  rt::MutexLock lock(mutex_);
  return options_.token.value_or("test-token");
}

bool AccountApi::authorized(const RecordedHttpRequest& request) const {
  const auto header = request.header("Authorization");
  constexpr std::string_view kBearer = "Bearer ";
  // A bare "Bearer " with nothing after it is refused, even when no token is configured.
  if (!header || !header->starts_with(kBearer) || header->size() == kBearer.size()) return false;
  rt::MutexLock lock(mutex_);
  // With no token configured, any non-empty bearer value is accepted.
  return !options_.token || header->substr(kBearer.size()) == *options_.token;
}

HttpAnswer AccountApi::login(const RecordedHttpRequest& request) {
  const auto body = json_object_with(request.body, {"username", "password"});
  if (!body) return error_answer(400, "invalid request body");
  {
    rt::MutexLock lock(mutex_);
    const TestAccount& user = options_.user;
    if ((*body)["username"] != user.username || (*body)["password"] != user.password) {
      return error_answer(401, "invalid username or password");
    }
  }
  // issued_token takes mutex_ itself, so it is called after the scoped lock above has been
  // released.
  return json_answer(200, Json{{"token", issued_token()}});
}

HttpAnswer AccountApi::exchange(const RecordedHttpRequest& request) {
  const auto body = json_object_with(request.body, {"code"});
  if (!body) return error_answer(400, "invalid request body");
  {
    rt::MutexLock lock(mutex_);
    // erase returns 0 for an unknown or already used code, so each code can be exchanged only
    // once.
    if (codes_.erase((*body)["code"].get<std::string>()) == 0) {
      return error_answer(401, "invalid or expired code");
    }
  }
  return json_answer(200, Json{{"token", issued_token()}});
}

HttpAnswer AccountApi::desktop_login(const RecordedHttpRequest& request) {
  const auto callback = request.query_value("desktop_callback");
  if (!callback || callback->empty()) return error_answer(400, "desktop_callback is required");
  const std::string target = form_decode(*callback);
  const std::string code = issue_desktop_code();
  HttpAnswer answer{302, "", {}};
  answer.headers.emplace_back("Location",
                              target + (target.find('?') == std::string::npos ? "?" : "&") + "code=" + code);
  return answer;
}

HttpAnswer AccountApi::profile() const {
  rt::MutexLock lock(mutex_);
  const TestAccount& a = options_.user;
  return json_answer(200, Json{{"id", a.id}, {"username", a.username}, {"email", a.email}, {"role", a.role}});
}

HttpAnswer AccountApi::server_config() const {
  rt::MutexLock lock(mutex_);
  Json providers = Json::array();
  for (const TestSignInProvider& p : options_.providers) {
    providers.push_back(Json{{"id", p.id},
                             {"label", p.label},
                             {"icon", p.icon},
                             {"login_path", p.login_path},
                             {"desktop_login_path", p.desktop_login_path},
                             {"configured", p.configured}});
  }
  return json_answer(200, Json{{"allow_local_auth", options_.allow_local_auth},
                               {"desktop_external_auth_enabled", options_.desktop_external_auth_enabled},
                               {"enable_per_user_watch", options_.enable_per_user_watch},
                               {"providers", std::move(providers)}});
}

HttpAnswer AccountApi::storage() const {
  // The drive walk runs before mutex_ is taken, so the lock is held only while the options are
  // read.
  SpaceUse total;
  if (drive_ != nullptr) {
    for (const SyncItem& space : drive_->spaces()) {
      const SpaceUse use = space_use(*drive_, space.item_id);
      total.files += use.files;
      total.bytes += use.bytes;
    }
  }
  rt::MutexLock lock(mutex_);
  // quota_bytes is written as JSON null when the options set no quota.
  return json_answer(200, Json{{"used_bytes", total.bytes},
                               {"file_count", total.files},
                               {"quota_bytes", options_.quota_bytes ? Json(*options_.quota_bytes) : Json()}});
}

HttpAnswer AccountApi::spaces() const {
  // The owner is copied under the lock, so the slower drive walk below runs without holding it.
  std::string owner;
  {
    rt::MutexLock lock(mutex_);
    owner = options_.user.username;
  }
  Json list = Json::array();
  if (drive_ != nullptr) {
    for (const SyncItem& space : drive_->spaces()) {
      const SpaceUse use = space_use(*drive_, space.item_id);
      list.push_back(Json{{"id", space.item_id},
                          {"name", space.name},
                          {"document_count", use.files},
                          {"total_size_bytes", use.bytes},
                          {"owner_username", owner}});
    }
  }
  return json_answer(200, list);
}

}  // namespace quenzil::testkit
