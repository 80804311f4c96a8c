#include "app/src/http/curl_url.h"

namespace quenzil::app {

base::Result<CurlUrl> parse_curl_url(const std::string& text) {
  CurlUrl url(curl_url());
  if (!url) return base::fail("out of memory");
  if (const CURLUcode code = curl_url_set(url.get(), CURLUPART_URL, text.c_str(), 0); code != CURLUE_OK) {
    return base::fail(curl_url_strerror(code));
  }
  return url;
}

base::Result<std::string> curl_url_part(CURLU* url, CURLUPart part, unsigned flags) {
  char* text = nullptr;
  if (const CURLUcode code = curl_url_get(url, part, &text, flags); code != CURLUE_OK) {
    return base::fail(curl_url_strerror(code));
  }
  std::string value(text);
  curl_free(text);
  return value;
}

}  // namespace quenzil::app
