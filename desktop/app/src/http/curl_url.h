// libcurl's URL parser behind an owning handle, its failures as errors.
#pragma once

#include <curl/curl.h>

#include <memory>
#include <string>

#include "base/error.h"

namespace quenzil::app {

struct CurlUrlFree {
  void operator()(CURLU* url) const { curl_url_cleanup(url); }
};
using CurlUrl = std::unique_ptr<CURLU, CurlUrlFree>;

// Parses an absolute URL; the parser's own text when it refuses.
base::Result<CurlUrl> parse_curl_url(const std::string& text);

// One part of `url` as curl_url_get gives it with `flags`
// (CURLU_DEFAULT_PORT, ...); the parser's own text when it has none.
base::Result<std::string> curl_url_part(CURLU* url, CURLUPart part, unsigned flags = 0);

}  // namespace quenzil::app
