// The addresses and texts of the browser sign-in: the loopback callback
// address handed to the server, the browser address of the chosen
// provider's page, the `code` and `error` the browser brings back in its
// request, and the page it is answered with. The browser sign-in and its
// listener call these; URLs are read with libcurl's URL parser, whose
// error texts become the sign-in's error texts.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"

namespace quenzil::app {

// "http://127.0.0.1:<port>/callback".
std::string callback_address(uint16_t port);

// `text` as a value of an application/x-www-form-urlencoded query: ASCII
// letters, digits and "*-._" kept, a blank as "+", every other byte as "%"
// and two upper-case hexadecimal digits.
std::string form_urlencode(std::string_view text);

// The server address read as a URL, its path (without trailing "/")
// followed by the path of `desktop_login_path`, whose query and fragment
// replace the address's own; user name and password left out; then
// "desktop_callback=<callback, form-encoded>" added to the query after "&"
// when there is one, else after "?". A sign-in path that does not start
// with a single "/" is refused ("The server's sign-in path "..." does not
// start with a single "/""), so a server can never send the browser to
// another host; otherwise the error is the URL parser's text.
base::Result<std::string> browser_address(std::string_view server_url,
                                          std::string_view desktop_login_path,
                                          std::string_view callback);

struct CallbackValues {
  std::optional<std::string> code;
  std::optional<std::string> error;
  bool operator==(const CallbackValues&) const = default;
};

// What the bytes of the browser's request carry: the request line's target
// read under "http://127.0.0.1", its query's pairs form-decoded (bad UTF-8
// replaced), the last "code" and the last "error". Method and path are not
// looked at. Errors: "Desktop auth callback did not include a valid request
// path" when the first line has no target; the URL parser's text when the
// target does not make a URL.
base::Result<CallbackValues> callback_values(std::string_view request_bytes);

// Whether the first line of `request_bytes` (up to its line feed, one
// carriage return before it dropped) reads "GET <target> HTTP/1.<digit>":
// single blanks between the three, a target of visible bytes. The listener
// takes only such a line as the browser coming back.
bool is_callback_request_line(std::string_view request_bytes);

// The whole HTTP answer to a request line the listener does not take: 400,
// a short plain-text body, "Connection: close".
std::string bad_request_answer();

// The whole HTTP answer to the browser: 200, a small UTF-8 page saying that
// sign-in with `provider_label` (HTML-escaped) failed or completed, and
// "Connection: close".
std::string callback_answer(std::string_view provider_label, bool failed);

}  // namespace quenzil::app
