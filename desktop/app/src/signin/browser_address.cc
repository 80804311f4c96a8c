/*
 * Builds and reads the addresses and HTTP texts of the browser sign-in, using libcurl's URL API.
 * browser_address joins the server's path with the sign-in path the server gave and sets the query
 * and fragment from that path. It then clears any user name and password, writes the URL, parses
 * it again to confirm the host, and only then appends desktop_callback. callback_values works the
 * other way: it takes the target of the browser's request line, reads it under a loopback base,
 * splits the query at "&" and form-decodes each pair. is_callback_request_line is a stricter check
 * of that first line, and the two answer builders write whole HTTP/1.1 responses whose
 * Content-Length matches the body.
 */
#include "app/src/signin/browser_address.h"

#include <curl/curl.h>
#include <fmt/format.h>

#include <algorithm>
#include <optional>

#include "app/src/http/curl_url.h"
#include "app/src/sync_files/text_helpers.h"
#include "base/quoted_text.h"
#include "base/trailing_slashes.h"
#include "base/utf8/decode.h"
#include "base/utf8/white_space.h"

namespace quenzil::app {
namespace {

// Sets `part` as written (no encoding of its own); none clears it.
base::Status set_url_part(CURLU* url, CURLUPart part, std::optional<std::string_view> value) {
  // An owned copy gives curl a null-terminated string, which a string_view does not promise.
  const std::optional<std::string> text = value ? std::optional<std::string>(*value) : std::nullopt;
  if (const CURLUcode code = curl_url_set(url, part, text ? text->c_str() : nullptr, 0); code != CURLUE_OK) {
    // libcurl's own error text becomes the message.
    return base::fail(curl_url_strerror(code));
  }
  return {};
}

// Returns -1 for any byte that is not a hexadecimal digit.
int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::string form_decode(std::string_view text) {
  std::string bytes;
  bytes.reserve(text.size());
  // A "%" is decoded only when two hex digits follow it. "a%41" becomes "aA", while "%4" at the
  // end or "%zz" stays as written.
  for (size_t i = 0; i < text.size(); ++i) {
    // A "+" stands for a blank in form encoding, so only "%2B" yields a literal "+".
    if (text[i] == '+') {
      bytes += ' ';
    } else if (text[i] == '%' && i + 2 < text.size() && hex_value(text[i + 1]) >= 0 &&
               hex_value(text[i + 2]) >= 0) {
      bytes += static_cast<char>(hex_value(text[i + 1]) * 16 + hex_value(text[i + 2]));
      i += 2;
    } else {
      bytes += text[i];
    }
  }
  // Decoded bytes may not be UTF-8, for example a lone "%FF", so the result goes through the lossy
  // conversion.
  return base::utf8::lossy(bytes);
}

// The request target: the second field of the first line, the fields
// split at runs of white space.
std::optional<std::string_view> request_target(std::string_view text) {
  // Only the first line is read, without its carriage return.
  std::string_view line = text.substr(0, text.find('\n'));
  if (line.ends_with('\r')) line.remove_suffix(1);
  int field = 0;
  std::size_t start = 0;
  bool in_field = false;
  for (std::size_t offset = 0; offset < line.size();) {
    // The line is walked by code point, so white space outside ASCII also separates fields.
    const base::utf8::Decoded decoded = base::utf8::decode_at(line, offset);
    const bool blank = base::utf8::is_white_space(decoded.code_point);
    // A non-blank after a blank, or at the very start, opens the next field.
    if (!blank && !in_field) {
      ++field;
      start = offset;
    } else if (blank && in_field && field == 2) {
      return line.substr(start, offset - start);
    }
    in_field = !blank;
    offset += decoded.size;
  }
  // The line ended inside the second field, or before it.
  if (field == 2) return line.substr(start);
  return std::nullopt;
}

}  // namespace

std::string callback_address(uint16_t port) {
  return fmt::format("http://127.0.0.1:{}/callback", port);
}

std::string form_urlencode(std::string_view text) {
  std::string out;
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if ((byte >= 'a' && byte <= 'z') || (byte >= 'A' && byte <= 'Z') ||
        (byte >= '0' && byte <= '9') || c == '*' || c == '-' || c == '.' || c == '_') {
      out += c;
    } else if (c == ' ') {
      out += '+';
    } else {
      out += fmt::format("%{:02X}", byte);
    }
  }
  return out;
}

base::Result<std::string> browser_address(std::string_view server_url,
                                          std::string_view desktop_login_path,
                                          std::string_view callback) {
  // Pasted after the server's address, anything but a path would change
  // where the browser goes: "@evil.example/x" names another host.
  if (!desktop_login_path.starts_with('/') || desktop_login_path.starts_with("//")) {
    // The shown path is cut to 200 characters and quoted with escapes, so a long or odd path still
    // gives a bounded, readable message.
    return base::fail(fmt::format("The server's sign-in path {} does not start with a single \"/\"",
                                  base::quote_escaped(base::utf8::excerpt(desktop_login_path, 200))));
  }
  QZ_TRY(CurlUrl url, parse_curl_url(std::string(server_url)));
  // Kept so that it can be compared with the host of the written address.
  QZ_TRY(const std::string server_host, curl_url_part(url.get(), CURLUPART_HOST));

  // The server's own path without trailing "/", then the sign-in path; the
  // sign-in path's query and fragment, none of the server address's own.
  // Credentials in the server address have no business in a browser.
  std::string_view login_path = desktop_login_path;
  std::optional<std::string_view> fragment;
  std::optional<std::string_view> query;
  // The "#" is split off first, because a "?" after it belongs to the fragment. "/login#a?b" has
  // fragment "a?b" and no query.
  if (const size_t hash = login_path.find('#'); hash != std::string_view::npos) {
    fragment = login_path.substr(hash + 1);
    login_path = login_path.substr(0, hash);
  }
  if (const size_t mark = login_path.find('?'); mark != std::string_view::npos) {
    query = login_path.substr(mark + 1);
    login_path = login_path.substr(0, mark);
  }
  QZ_TRY(std::string path, curl_url_part(url.get(), CURLUPART_PATH));
  // "/drive/" joined with "/login" gives "/drive/login"; a bare "/" becomes empty, so the result
  // is "/login".
  path.resize(base::without_trailing_slashes(path).size());
  path += login_path;
  QZ_TRY_VOID(set_url_part(url.get(), CURLUPART_PATH, path));
  // A nullopt clears the server address's own query or fragment.
  QZ_TRY_VOID(set_url_part(url.get(), CURLUPART_QUERY, query));
  QZ_TRY_VOID(set_url_part(url.get(), CURLUPART_FRAGMENT, fragment));
  // The user name and password are cleared, so they never reach the browser.
  QZ_TRY_VOID(set_url_part(url.get(), CURLUPART_USER, std::nullopt));
  QZ_TRY_VOID(set_url_part(url.get(), CURLUPART_PASSWORD, std::nullopt));
  QZ_TRY(std::string address, curl_url_part(url.get(), CURLUPART_URL));

  // What the parser wrote must read back with the server's host.
  QZ_TRY(CurlUrl written, parse_curl_url(address));
  QZ_TRY(const std::string host, curl_url_part(written.get(), CURLUPART_HOST));
  if (host != server_host) {
    return base::fail(fmt::format("The server's sign-in path {} leads to another host",
                                  base::quote_escaped(base::utf8::excerpt(desktop_login_path, 200))));
  }
  // Added by hand rather than by the parser, which would write the escapes
  // in lower case; before the fragment, if there is one.
  const size_t fragment_at = fragment ? address.find('#') : address.size();
  address.insert(fragment_at, std::string(query ? "&" : "?") + "desktop_callback=" +
                                  form_urlencode(callback));
  return address;
}

base::Result<CallbackValues> callback_values(std::string_view request_bytes) {
  // Made UTF-8 first, so request_target can decode code points from it.
  const std::string text = base::utf8::lossy(request_bytes);
  const auto target = request_target(text);
  if (!target) return base::fail("Desktop auth callback did not include a valid request path");
  // The host is fixed, so only the target's path and query matter.
  QZ_TRY(CurlUrl url, parse_curl_url("http://127.0.0.1" + std::string(*target)));

  CallbackValues values;
  // An address without a query gives values with no code and no error, not a failure.
  const base::Result<std::string> query = curl_url_part(url.get(), CURLUPART_QUERY);
  if (!query) return values;
  std::string_view rest(*query);
  while (!rest.empty()) {
    const std::string_view piece = rest.substr(0, rest.find('&'));
    // Capped by the remaining size, because the last piece has no "&" after it to skip.
    rest.remove_prefix(std::min(rest.size(), piece.size() + 1));
    // Empty pieces, such as those between "&&", are passed over.
    if (piece.empty()) continue;
    const size_t equals = piece.find('=');
    const std::string name = form_decode(piece.substr(0, equals));
    // A name without "=" gets an empty value, so "code" alone sets code to "".
    std::string value =
        equals == std::string_view::npos ? std::string() : form_decode(piece.substr(equals + 1));
    // A later pair overwrites an earlier one, so the last "code" and the last "error" win.
    if (name == "code") values.code = std::move(value);
    if (name == "error") values.error = std::move(value);
  }
  return values;
}

bool is_callback_request_line(std::string_view request_bytes) {
  std::string_view line = request_bytes.substr(0, request_bytes.find('\n'));
  if (line.ends_with('\r')) line.remove_suffix(1);
  if (!line.starts_with("GET ")) return false;
  line.remove_prefix(4);
  // The first blank ends the target, and a blank at offset 0 means the method was followed by two
  // blanks.
  const size_t blank = line.find(' ');
  if (blank == 0 || blank == std::string_view::npos) return false;
  const std::string_view target = line.substr(0, blank);
  const std::string_view version = line.substr(blank + 1);
  // Bytes of 0x80 and above count as visible, so only controls, blanks and DEL refuse the target.
  const bool visible = std::ranges::all_of(target, [](char c) {
    const auto byte = static_cast<unsigned char>(c);
    return byte > 0x20 && byte != 0x7f;
  });
  // Exactly eight characters, such as "HTTP/1.1", so any trailing text after the version refuses
  // the line.
  return visible && version.size() == 8 && version.starts_with("HTTP/1.") &&
         version.back() >= '0' && version.back() <= '9';
}

std::string bad_request_answer() {
  constexpr std::string_view kBody = "Bad Request\n";
  // The body is 12 bytes, which is the Content-Length written here.
  return fmt::format(
      "HTTP/1.1 400 Bad Request\r\nContent-Type: text/plain; charset=utf-8\r\n"
      "Content-Length: {}\r\nConnection: close\r\n\r\n{}",
      kBody.size(), kBody);
}

std::string callback_answer(std::string_view provider_label, bool failed) {
  // The page is built first so that its byte size can go into Content-Length.
  const std::string page = fmt::format(
      "<html><body><h2>{} sign-in {}</h2><p>You can close this window and return to "
      "Quenzil.</p></body></html>",
      html_escape(provider_label), failed ? "failed" : "complete");
  return fmt::format(
      "HTTP/1.1 200 OK\r\nContent-Type: text/html; charset=utf-8\r\nContent-Length: {}\r\n"
      "Connection: close\r\n\r\n{}",
      page.size(), page);
}

}  // namespace quenzil::app
