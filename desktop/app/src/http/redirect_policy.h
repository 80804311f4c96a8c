// Which redirects an HTTP request follows: the HTTP client asks before each
// one. A request that carries a secret (a password, a one-time code, a
// token) stays on its own origin, so no other server ever receives the
// secret; no request goes from https to http, where anyone on the way could
// read or change it.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace quenzil::app {

enum class RedirectPolicy {
  // Only to the same scheme, host and port: for requests that carry a secret.
  kSameOrigin,
  // To any http or https address, except from https to http.
  kAnyOrigin,
};

// Why the redirect from `from` to `to` is not followed under `policy`, as a
// text that names the target without any user name or password in it
// ("refused the redirect to http://h:1/x: ..."); none when it may be
// followed. An address that does not parse, or another scheme than http and
// https, is refused too.
std::optional<std::string> refused_redirect(std::string_view from, std::string_view to, RedirectPolicy policy);

}  // namespace quenzil::app
