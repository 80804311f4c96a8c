#include "app/http/cleartext.h"

#include <cctype>
#include <string>

#include "base/log/log.h"
#include "base/url_display.h"

namespace quenzil::app {
namespace {

bool equals_ignoring_case(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i]))) {
      return false;
    }
  }
  return true;
}

// The host of `authority` ("user@host:port"), brackets kept for IPv6.
std::string_view host_of(std::string_view authority) {
  if (const size_t at = authority.rfind('@'); at != std::string_view::npos) authority.remove_prefix(at + 1);
  if (authority.starts_with('[')) {
    const size_t close = authority.find(']');
    return close == std::string_view::npos ? authority : authority.substr(0, close + 1);
  }
  return authority.substr(0, authority.find(':'));
}

bool is_loopback_host(std::string_view host) {
  if (equals_ignoring_case(host, "localhost") || host == "[::1]") return true;
  // 127.0.0.0/8 as dotted digits.
  if (!host.starts_with("127.")) return false;
  int dots = 0;
  for (const char c : host) {
    if (c == '.') {
      ++dots;
    } else if (c < '0' || c > '9') {
      return false;
    }
  }
  return dots == 3;
}

}  // namespace

bool sends_token_in_clear(std::string_view url) {
  constexpr std::string_view kScheme = "http://";
  if (url.size() < kScheme.size() || !equals_ignoring_case(url.substr(0, kScheme.size()), kScheme)) {
    return false;
  }
  std::string_view rest = url.substr(kScheme.size());
  const std::string_view authority = rest.substr(0, rest.find_first_of("/?#"));
  return !is_loopback_host(host_of(authority));
}

void warn_if_token_in_clear(std::string_view url) {
  if (!sends_token_in_clear(url)) return;
  QZ_LOG_WARN_THROTTLED("quenzil_tauri_lib::commands",
                        "{} is not encrypted: the sign-in and the account's token cross the network "
                        "in clear; use an https:// address outside a trusted network",
                        base::url_for_display(url));
}

}  // namespace quenzil::app
