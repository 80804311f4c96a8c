#include "app/src/http/cleartext.h"

#include <string>

#include "base/ascii_case.h"
#include "base/loopback_host.h"
#include "base/log/log.h"
#include "base/url_display.h"

namespace quenzil::app {
namespace {

// The host of `authority` ("user@host:port"), an IPv6 address without its
// brackets.
std::string_view host_of(std::string_view authority) {
  if (const size_t at = authority.rfind('@'); at != std::string_view::npos) authority.remove_prefix(at + 1);
  if (authority.starts_with('[')) {
    const size_t close = authority.find(']');
    return close == std::string_view::npos ? authority : authority.substr(1, close - 1);
  }
  return authority.substr(0, authority.find(':'));
}

}  // namespace

bool sends_token_in_clear(std::string_view url) {
  constexpr std::string_view kScheme = "http://";
  if (url.size() < kScheme.size() || !base::equals_ignoring_ascii_case(url.substr(0, kScheme.size()), kScheme)) {
    return false;
  }
  std::string_view rest = url.substr(kScheme.size());
  const std::string_view authority = rest.substr(0, rest.find_first_of("/?#"));
  return !base::is_loopback_host(host_of(authority));
}

void warn_if_token_in_clear(std::string_view url) {
  if (!sends_token_in_clear(url)) return;
  QZ_LOG_WARN_THROTTLED("quenzil_tauri_lib::commands",
                        "{} is not encrypted: the sign-in and the account's token cross the network "
                        "in clear; use an https:// address outside a trusted network",
                        base::url_for_display(url));
}

}  // namespace quenzil::app
