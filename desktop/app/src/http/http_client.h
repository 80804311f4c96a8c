// One HTTP(S) request on libcurl: the account requests of sign-in and the
// account commands go through it. Every call opens its own connection (no
// state is kept between requests), speaks only http and https, verifies TLS
// against the system's roots, follows redirects only as its RedirectPolicy
// allows and logs nothing. Blocking: callers on the runtime run it on the
// blocking pool.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "app/src/http/redirect_policy.h"
#include "base/clock.h"
#include "base/error.h"

namespace quenzil::app {

enum class HttpMethod { kGet, kPost };

struct HttpRequest {
  HttpMethod method = HttpMethod::kGet;
  std::string url;
  // Sent as given, after the client's own "Accept: */*" and "Host".
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;  // sent with kPost
  // Safe unless said otherwise: a request may carry a secret in its body.
  RedirectPolicy redirects = RedirectPolicy::kSameOrigin;
};

struct HttpResponse {
  int status = 0;
  std::string body;
  // Set when the status arrived but the body broke off; `body` then holds
  // what came before.
  std::optional<base::Error> body_error;
  // Set when `status` is a redirect the policy did not let the request
  // follow: why, naming the target (redirect_policy.h).
  std::optional<std::string> refused_redirect;
};

struct HttpOptions {
  // Reads the stall and total limits; must outlive the request.
  const base::Clock* clock = &base::system_clock();
  // Reaching the server (name, TCP and TLS) must take no longer than this.
  std::chrono::milliseconds connect_limit{30'000};
  // A request that moves no byte either way for this long is given up.
  std::chrono::milliseconds stall_limit{60'000};
  // A request (its redirects included) not answered in full within this
  // time is given up, however its bytes trickle.
  std::chrono::milliseconds total_limit{60'000};
  // An answer's body is read up to this size; a longer one counts as broken
  // off, so no server can fill the memory. Account answers are small.
  uint64_t max_body_bytes = 16ull << 20;
  // PEM certificates trusted in place of the system's roots; for tests.
  std::optional<std::string> trusted_roots_pem;
};

// Whether `request` can be sent at all: an absolute http or https URL, and
// header values without control characters (tab allowed), which would
// otherwise split into headers of their own. The error never repeats a
// header's value: it may be a token.
base::Status check_http_request(const HttpRequest& request);

// Sends `request` and gives the final answer, following up to 10 redirects
// (301, 302, 303, 307 and 308 with a Location) as `request.redirects`
// allows; 303, and 301 and 302 after a POST, go on as a GET without a
// body, the others repeat the request. A redirect the policy refuses is the
// answer, with `refused_redirect` set. The error means there was no answer:
// the request could not be built, the server not be reached, it stalled
// (stall limit), took too long in all (total limit: "no complete answer
// within 60 s") or redirected more than 10 times.
base::Result<HttpResponse> send_http_request(const HttpRequest& request, const HttpOptions& options = {});

}  // namespace quenzil::app
