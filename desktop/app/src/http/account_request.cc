#include "app/src/http/account_request.h"

#include <fmt/format.h>

#include "app/src/http/status_text.h"
#include "base/trailing_slashes.h"
#include "base/url_display.h"
#include "base/utf8/decode.h"

namespace quenzil::app {
namespace {

// A failure quotes this much of the answer's body: enough for any message a
// server means for people, never the megabytes one may send.
constexpr size_t kQuotedBodyBytes = 1024;

}  // namespace

std::string account_url(std::string_view server_url, std::string_view path) {
  std::string url(base::without_trailing_slashes(server_url));
  url += path;
  return url;
}

base::Result<HttpResponse> send_account_request(const AccountRequest& request,
                                                const HttpOptions& options) {
  HttpRequest http{request.method, request.url, {}, {}, request.redirects};
  if (request.bearer_token) http.headers.emplace_back("Authorization", "Bearer " + *request.bearer_token);
  if (request.json_body) {
    http.headers.emplace_back("Content-Type", "application/json");
    http.body = *request.json_body;
  }
  auto answer = send_http_request(http, options);
  if (!answer) {
    // The HTTP client's reason is part of what the user reads (a sign-in's
    // or a server check's answer shows the outermost text alone); whatever
    // lay below it stays the cause.
    const base::Error& why = answer.error();
    std::string text = fmt::format("could not reach {}: {}", base::url_for_display(request.url), why.message());
    if (const base::Error* below = why.cause()) return base::fail(std::move(text), *below);
    return base::fail(std::move(text));
  }
  if (answer->status >= 200 && answer->status <= 299) return answer;

  std::string text = fmt::format("{} failed ({})", request.operation, status_text(answer->status));
  if (answer->refused_redirect) return base::fail(text + ": " + *answer->refused_redirect);
  if (request.body_in_failure) {
    // A body that broke off shows as empty rather than in part.
    text += ": ";
    if (!answer->body_error) text += base::utf8::excerpt(answer->body, kQuotedBodyBytes);
  }
  return base::fail(std::move(text));
}

}  // namespace quenzil::app
