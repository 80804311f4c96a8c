/*
 * Sends the four sign-in requests through send_account_request. Each request is an AccountRequest
 * with an operation name, a method, an address from account_url and an optional bearer token and
 * JSON body. Each answer is read by decode_account_answer with the matching JSON reader. The
 * password sign-in and the code exchange both yield a bearer token, so both pass the decoded
 * LoginResponse through usable_token. Only the options fetch sets RedirectPolicy::kAnyOrigin, and
 * only the profile fetch carries a token and sets body_in_failure to false.
 */
#include "app/src/signin/account_calls.h"

#include "app/src/http/account_request.h"

namespace quenzil::app {
namespace {

// The token of a sign-in answer, if the client can use it: an empty one
// would sign in nobody, and one holding a control character or a byte
// outside ASCII can go into no request header (the sync channel refuses
// it at every call). Fails with `failure`, the reason as cause; the token
// itself is never shown.
base::Result<std::string> usable_token(LoginResponse answer, std::string_view failure) {
  // Stays empty while the token is usable. Each refused byte writes the same reason again, so the
  // loop needs no early exit.
  std::string_view why;
  if (answer.token.empty()) {
    why = "the server gave an empty token";
  } else {
    for (const char c : answer.token) {
      // Read as unsigned, a byte such as 0xC3 counts as 195 and falls above 0x7E. Tab (0x09) and
      // DEL (0x7F) are refused as well.
      const auto byte = static_cast<unsigned char>(c);
      if (byte < 0x20 || byte > 0x7E) why = "the server's token holds characters a request header cannot carry";
    }
  }
  // The caller's text is the message and the reason is only its cause, so the tests see the bare
  // parse-failure text for an empty token too.
  if (!why.empty()) return base::fail(std::string(failure), base::Error(std::string(why)));
  // The answer is taken by value, so its token can be moved out rather than copied.
  return std::move(answer.token);
}

}  // namespace

base::Result<std::string> post_login(std::string_view server_url, std::string_view username,
                                     std::string_view password, const HttpOptions& options) {
  // The body's JSON is compact and escaped; the test expects
  // {"username":"test-user","password":"pa\"ss\\word"}.
  const LoginRequest body{std::string(username), std::string(password)};
  // Returns early with the unreachable-server text or the "login failed (<status>): <body>" text
  // before any decoding.
  QZ_TRY(const HttpResponse answer,
         send_account_request(AccountRequest{.operation = "login",
                                             .method = HttpMethod::kPost,
                                             .url = account_url(server_url, "/api/auth/login"),
                                             .bearer_token = std::nullopt,
                                             .json_body = login_request_to_json(body)},
                              options));
  // One text serves both an undecodable answer and an unusable token, so the two cases read the
  // same to the caller.
  constexpr std::string_view kFailure = "failed to parse login response";
  QZ_TRY(LoginResponse login, decode_account_answer(answer, login_response_from_json, kFailure));
  return usable_token(std::move(login), kFailure);
}

base::Result<AuthServerConfig> fetch_auth_server_config(std::string_view server_url,
                                                        const HttpOptions& options) {
  // No credentials ride on this request, so a redirect may lead to another origin; the redirect
  // test checks that the other server answers it.
  QZ_TRY(const HttpResponse answer,
         send_account_request(AccountRequest{.operation = "auth config",
                                             .method = HttpMethod::kGet,
                                             .url = account_url(server_url, "/api/auth/config"),
                                             .bearer_token = std::nullopt,
                                             .json_body = std::nullopt,
                                             .redirects = RedirectPolicy::kAnyOrigin},
                              options));
  // The answer decodes straight into the result; no token check is needed here.
  return decode_account_answer(answer, auth_server_config_from_json,
                               "failed to parse /api/auth/config response");
}

base::Result<std::string> exchange_desktop_code(std::string_view server_url, std::string_view code,
                                                const HttpOptions& options) {
  const DesktopExchangeRequest body{std::string(code)};
  QZ_TRY(const HttpResponse answer,
         send_account_request(
             AccountRequest{.operation = "desktop exchange",
                            .method = HttpMethod::kPost,
                            .url = account_url(server_url, "/api/auth/desktop/exchange"),
                            .bearer_token = std::nullopt,
                            .json_body = desktop_exchange_request_to_json(body)},
             options));
  constexpr std::string_view kFailure = "failed to parse desktop exchange response";
  // The exchange answer has the same shape as the password sign-in's and is read by the same
  // reader.
  QZ_TRY(LoginResponse exchanged, decode_account_answer(answer, login_response_from_json, kFailure));
  return usable_token(std::move(exchanged), kFailure);
}

base::Result<UserProfile> get_me(std::string_view server_url, std::string_view bearer_token,
                                 const HttpOptions& options) {
  // With body_in_failure false, a refusal reads "get_me failed (401 Unauthorized)" and leaves out
  // the answer body.
  QZ_TRY(const HttpResponse answer,
         send_account_request(AccountRequest{.operation = "get_me",
                                             .method = HttpMethod::kGet,
                                             .url = account_url(server_url, "/api/auth/me"),
                                             .bearer_token = std::string(bearer_token),
                                             .json_body = std::nullopt,
                                             .body_in_failure = false},
                              options));
  return decode_account_answer(answer, user_profile_from_json,
                               "failed to parse /api/users/me response");
}

}  // namespace quenzil::app
