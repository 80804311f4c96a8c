#include "app/src/http/redirect_policy.h"

#include <algorithm>
#include <cctype>
#include <optional>
#include <string>

#include "app/src/http/curl_url.h"
#include "base/url_display.h"
#include "base/utf8/decode.h"

namespace quenzil::app {
namespace {

struct Origin {
  std::string scheme;
  std::string host;
  std::string port;
};

std::string lower(std::string text) {
  std::ranges::transform(text, text.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return text;
}

// Scheme, host and port (the scheme's default when none is written), the
// scheme and host in lower case; none for what is not an absolute URL.
std::optional<Origin> origin_of(std::string_view address) {
  const base::Result<CurlUrl> url = parse_curl_url(std::string(address));
  if (!url) return std::nullopt;
  auto scheme = curl_url_part(url->get(), CURLUPART_SCHEME);
  auto host = curl_url_part(url->get(), CURLUPART_HOST);
  auto port = curl_url_part(url->get(), CURLUPART_PORT, CURLU_DEFAULT_PORT);
  if (!scheme || !host || !port) return std::nullopt;
  return Origin{lower(std::move(*scheme)), lower(std::move(*host)), std::move(*port)};
}

}  // namespace

std::optional<std::string> refused_redirect(std::string_view from, std::string_view to, RedirectPolicy policy) {
  const std::string refused = "refused the redirect to " + base::utf8::excerpt(base::url_for_display(to), 500) + ": ";
  const std::optional<Origin> source = origin_of(from);
  const std::optional<Origin> target = origin_of(to);
  if (!source || !target || (target->scheme != "http" && target->scheme != "https")) {
    return refused + "only http and https addresses are followed";
  }
  if (source->scheme == "https" && target->scheme == "http") {
    return refused + "it leaves https, so the request would travel unencrypted";
  }
  if (policy == RedirectPolicy::kSameOrigin &&
      (source->scheme != target->scheme || source->host != target->host || source->port != target->port)) {
    return refused + "the request carries credentials, and the address is another server's";
  }
  return std::nullopt;
}

}  // namespace quenzil::app
