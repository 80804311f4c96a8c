// The account side of the HTTP test server: sign-in with a password, the
// browser sign-in's start page and code exchange, the profile, the sign-in
// options, storage use and the list of spaces, answered from one test
// account and the drive the gRPC side serves. The HTTP test server asks it
// for every request no script or custom route takes.
#pragma once

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/rt/mutex.h"
#include "testing/drive_model.h"
#include "testing/http_request_log.h"

namespace quenzil::testkit {

struct HttpAnswer {
  int status = 200;
  std::string body;
  std::vector<std::pair<std::string, std::string>> headers;  // Content-Type defaults to JSON
};

struct TestAccount {
  std::string id = "user-1";
  std::string username = "test-user";
  std::string password = "test-password";
  std::string email = "test-user@example.com";
  std::string role = "member";
};

// The account of the user called `username`, its address that name when it
// is one, else the name at example.com ("ann" signs in as ann@example.com).
TestAccount account_named(std::string username);

struct TestSignInProvider {
  std::string id = "test-sso";
  std::string label = "Test SSO";
  std::string icon = "key";
  std::string login_path = "/api/auth/oidc/test-sso/login";
  // GET here with "desktop_callback=<URL>" redirects to that URL with a
  // fresh one-time "code", as a provider's page does once the user signed in.
  std::string desktop_login_path = "/api/auth/oidc/test-sso/desktop";
  bool configured = true;
};

struct AccountApiOptions {
  TestAccount user;
  // The bearer token the account requests must carry and sign-in hands
  // out; none: any non-empty token is taken and sign-in hands out "test-token".
  std::optional<std::string> token = "test-token";
  bool allow_local_auth = true;
  bool desktop_external_auth_enabled = true;
  bool enable_per_user_watch = false;
  std::vector<TestSignInProvider> providers = {TestSignInProvider{}};
  std::optional<int64_t> quota_bytes;  // none: "quota_bytes": null
};

class AccountApi {
 public:
  // `drive` (may be null: no spaces, nothing stored) must outlive the API.
  AccountApi(AccountApiOptions options, const DriveModel* drive);

  // The answer for `request`, or none when its path is not an account route.
  std::optional<HttpAnswer> answer(const RecordedHttpRequest& request);

  // A one-time code that the exchange turns into the token once.
  std::string issue_desktop_code();
  void set_token(std::optional<std::string> token);
  std::optional<std::string> token() const;

 private:
  HttpAnswer login(const RecordedHttpRequest& request);
  HttpAnswer exchange(const RecordedHttpRequest& request);
  HttpAnswer desktop_login(const RecordedHttpRequest& request);
  HttpAnswer profile() const;
  HttpAnswer server_config() const;
  HttpAnswer storage() const;
  HttpAnswer spaces() const;
  bool authorized(const RecordedHttpRequest& request) const;
  // Whether `path` is the browser sign-in page of one of the providers.
  bool is_provider_page(std::string_view path) const;
  std::string issued_token() const;

  const DriveModel* drive_;
  mutable rt::Mutex mutex_;
  AccountApiOptions options_ GUARDED_BY(mutex_);
  std::set<std::string> codes_ GUARDED_BY(mutex_);  // issued, not yet exchanged
  uint64_t next_code_ GUARDED_BY(mutex_) = 1;
};

}  // namespace quenzil::testkit
