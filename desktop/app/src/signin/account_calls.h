// The sign-in's requests to the server: the password sign-in, the sign-in
// options, the browser code's exchange and the profile of a token. Each
// goes under the server address (trailing "/" dropped) on a connection of
// its own, and fails with the text the web interface shows; no text ever
// holds the password, the code or the token. Blocking.
#pragma once

#include <string>
#include <string_view>

#include "app/src/auth/account_records.h"
#include "app/src/http/http_client.h"
#include "base/error.h"

namespace quenzil::app {

// POST "/api/auth/login" with the user name and password; the bearer token.
// Errors: "could not reach <url>: <reason>", "login failed (<status>): <body>",
// "failed to parse login response" (also for an empty token, or one that no
// request header can carry: bytes outside 0x20..0x7E).
base::Result<std::string> post_login(std::string_view server_url, std::string_view username,
                                     std::string_view password, const HttpOptions& options = {});

// GET "/api/auth/config". Errors: "could not reach <url>: <reason>", "auth config
// failed (<status>): <body>", "failed to parse /api/auth/config response".
base::Result<AuthServerConfig> fetch_auth_server_config(std::string_view server_url,
                                                        const HttpOptions& options = {});

// POST "/api/auth/desktop/exchange" with the code the browser brought back;
// the bearer token. Errors: "could not reach <url>: <reason>", "desktop exchange
// failed (<status>): <body>", "failed to parse desktop exchange response"
// (also for a token post_login refuses).
base::Result<std::string> exchange_desktop_code(std::string_view server_url, std::string_view code,
                                                const HttpOptions& options = {});

// GET "/api/auth/me" with the token. Errors: "could not reach <url>: <reason>",
// "get_me failed (<status>)" (the body is not shown), "failed to parse
// /api/users/me response".
base::Result<UserProfile> get_me(std::string_view server_url, std::string_view bearer_token,
                                 const HttpOptions& options = {});

}  // namespace quenzil::app
