// The account requests' shared form (sign-in, code exchange, profile,
// sign-in options): a JSON request under the server address on a fresh
// connection, and the failure texts the web interface shows. The sign-in
// flows call it, each naming its request and its own parse failure.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "app/src/http/http_client.h"
#include "base/error.h"

namespace quenzil::app {

// `server_url` without every trailing "/", then `path` appended as it is:
// ("https://h/base//", "/api/auth/me") gives "https://h/base/api/auth/me".
std::string account_url(std::string_view server_url, std::string_view path);

struct AccountRequest {
  // Names the request in its failure: "login" gives "login failed (...)".
  std::string operation;
  HttpMethod method = HttpMethod::kGet;
  std::string url;
  // Sent as "Authorization: Bearer <token>".
  std::optional<std::string> bearer_token;
  // Sent with "Content-Type: application/json".
  std::optional<std::string> json_body;
  // Whether a status failure quotes the body ("login failed (401
  // Unauthorized): <body>") or shows the status alone ("get_me failed (401
  // Unauthorized)").
  bool body_in_failure = true;
  // Requests with a password, a code or a token stay on their server;
  // only one that carries no secret may set kAnyOrigin.
  RedirectPolicy redirects = RedirectPolicy::kSameOrigin;
};

// The answer of a 2xx status. Failures: "could not reach <url>: <the HTTP
// client's reason>" when there was no answer (also for a URL without
// scheme or a token that cannot go into a header, and for one not answered
// in full within the total limit), "<operation> failed (<status text>):
// refused the redirect to <target>: <why>" for a redirect the policy does
// not follow, "<operation> failed (<status text>): <body>" for any other
// status, the body as UTF-8 with bad
// bytes replaced, cut after its first kilobyte with a mark that says so
// (base::utf8::excerpt). Neither ever holds the token or the request body.
base::Result<HttpResponse> send_account_request(const AccountRequest& request,
                                                const HttpOptions& options = {});

// The 2xx answer read with `decode`; a body that broke off or does not
// decode fails with `failure` ("failed to parse login response"), the
// reader's error as cause.
template <typename Decode>
auto decode_account_answer(const HttpResponse& answer, Decode&& decode, std::string_view failure)
    -> decltype(decode(std::string_view())) {
  if (answer.body_error) return base::fail(std::string(failure), *answer.body_error);
  auto value = decode(std::string_view(answer.body));
  if (!value) return base::fail(std::string(failure), std::move(value).error());
  return value;
}

}  // namespace quenzil::app
