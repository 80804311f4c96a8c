#include "app/src/http/http_client.h"

#include <curl/curl.h>

#include <strings.h>

#include <cstdint>
#include <memory>
#include <mutex>

#include <fmt/format.h>

namespace quenzil::app {

using base::Error;
using base::Result;
using base::Status;

namespace {

struct EasyDeleter {
  void operator()(CURL* easy) const { curl_easy_cleanup(easy); }
};
struct UrlDeleter {
  void operator()(CURLU* url) const { curl_url_cleanup(url); }
};
struct HeaderListDeleter {
  void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};
using Easy = std::unique_ptr<CURL, EasyDeleter>;
using Url = std::unique_ptr<CURLU, UrlDeleter>;
using HeaderList = std::unique_ptr<curl_slist, HeaderListDeleter>;

// libcurl's process-wide set-up, done once before the first handle.
void init_curl_once() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

bool is_control(unsigned char c) { return (c < 0x20 && c != '\t') || c == 0x7F; }

// The URL parsed strictly: no scheme guessing, no spaces, http or https.
Result<Url> parse_url(const std::string& text) {
  Url url(curl_url());
  if (!url) return base::fail("out of memory");
  // What people most often type: the server's name alone.
  if (text.find("://") == std::string::npos) {
    return base::fail("invalid URL: it does not begin with http:// or https://");
  }
  if (const CURLUcode rc = curl_url_set(url.get(), CURLUPART_URL, text.c_str(), 0); rc != CURLUE_OK) {
    return base::fail(fmt::format("invalid URL: {}", curl_url_strerror(rc)));
  }
  char* scheme = nullptr;
  if (curl_url_get(url.get(), CURLUPART_SCHEME, &scheme, 0) != CURLUE_OK) {
    return base::fail("invalid URL: no scheme");
  }
  const std::string_view s(scheme);
  const bool web = s == "http" || s == "https";
  curl_free(scheme);
  if (!web) return base::fail("invalid URL: only http and https are spoken");
  return url;
}

// What one transfer gathers; the callbacks below write into it.
struct Transfer {
  Transfer(const base::Clock& c, uint64_t stall_limit, uint64_t deadline, uint64_t max_body)
      : clock(c),
        stall_limit_ms(stall_limit),
        deadline_ms(deadline),
        max_body_bytes(max_body),
        last_progress_ms(c.steady_ms()) {}

  const base::Clock& clock;
  uint64_t stall_limit_ms;
  uint64_t deadline_ms;  // of the whole request, its redirects included
  uint64_t max_body_bytes;
  uint64_t last_progress_ms;
  curl_off_t last_sent = 0;
  curl_off_t last_received = 0;
  uint64_t header_bytes = 0;
  uint64_t last_header_bytes = 0;
  bool stalled = false;
  bool out_of_time = false;
  bool too_large = false;
  std::string body;
};

// Taking fewer bytes than offered ends the transfer.
size_t on_body(char* data, size_t size, size_t count, void* user) {
  auto& t = *static_cast<Transfer*>(user);
  const size_t n = size * count;
  if (n > t.max_body_bytes - t.body.size()) {
    t.too_large = true;
    return 0;
  }
  t.body.append(data, n);
  return n;
}

size_t on_header(char*, size_t size, size_t count, void* user) {
  static_cast<Transfer*>(user)->header_bytes += size * count;
  return size * count;
}

// libcurl calls this often while bytes move and about once a second while
// none do; a non-zero answer ends the transfer.
int on_progress(void* user, curl_off_t, curl_off_t received, curl_off_t, curl_off_t sent) {
  auto& t = *static_cast<Transfer*>(user);
  const uint64_t now = t.clock.steady_ms();
  if (received != t.last_received || sent != t.last_sent || t.header_bytes != t.last_header_bytes) {
    t.last_received = received;
    t.last_sent = sent;
    t.last_header_bytes = t.header_bytes;
    t.last_progress_ms = now;
  } else if (now - t.last_progress_ms >= t.stall_limit_ms) {
    t.stalled = true;
    return 1;
  }
  // Bytes that trickle keep a request from stalling, not from ending.
  if (now >= t.deadline_ms) {
    t.out_of_time = true;
    return 1;
  }
  return 0;
}

// Failures that can happen after the status line, while the body comes.
bool breaks_off_body(CURLcode rc) {
  switch (rc) {
    case CURLE_PARTIAL_FILE:
    case CURLE_WRITE_ERROR:  // only ever the body's size limit
    case CURLE_RECV_ERROR:
    case CURLE_ABORTED_BY_CALLBACK:
    case CURLE_OPERATION_TIMEDOUT:
    case CURLE_BAD_CONTENT_ENCODING:
    case CURLE_HTTP2:
    case CURLE_HTTP2_STREAM:
      return true;
    default:
      return false;
  }
}

}  // namespace

Status check_http_request(const HttpRequest& request) {
  QZ_TRY_VOID(parse_url(request.url));
  for (const auto& [name, value] : request.headers) {
    for (const char c : value) {
      if (is_control(static_cast<unsigned char>(c))) {
        return base::fail(fmt::format("invalid value for header {}: it holds a control character", name));
      }
    }
  }
  return {};
}

namespace {

constexpr int kMaxRedirects = 10;

bool is_redirect(long status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

// One request and its answer, no redirect followed: where a redirect
// would lead is in `location`.
struct Exchange {
  HttpResponse response;
  std::optional<std::string> location;
};

Result<Exchange> exchange_once(const HttpRequest& request, const HttpOptions& options, uint64_t deadline_ms) {
  QZ_TRY(Url url, parse_url(request.url));
  Easy easy(curl_easy_init());
  if (!easy) return base::fail("out of memory");

  HeaderList headers;
  const auto add_header = [&](const std::string& line) -> Status {
    curl_slist* grown = curl_slist_append(headers.get(), line.c_str());
    if (!grown) return base::fail("out of memory");
    (void)headers.release();
    headers.reset(grown);
    return {};
  };
  for (const auto& [name, value] : request.headers) QZ_TRY_VOID(add_header(name + ": " + value));
  // A body of more than 1 KiB would otherwise wait for "100 Continue".
  if (request.method == HttpMethod::kPost) QZ_TRY_VOID(add_header("Expect:"));

  Transfer transfer(*options.clock, static_cast<uint64_t>(options.stall_limit.count()), deadline_ms,
                    options.max_body_bytes);
  char error_text[CURL_ERROR_SIZE] = {};
  CURL* e = easy.get();
  curl_easy_setopt(e, CURLOPT_CURLU, url.get());
  curl_easy_setopt(e, CURLOPT_PROTOCOLS_STR, "http,https");
  // Redirects are followed one by one below, each asked of the policy.
  curl_easy_setopt(e, CURLOPT_FOLLOWLOCATION, 0L);
  curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(e, CURLOPT_VERBOSE, 0L);
  curl_easy_setopt(e, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(e, CURLOPT_SSL_VERIFYHOST, 2L);
  curl_blob roots{};
  if (options.trusted_roots_pem) {
    roots.data = const_cast<char*>(options.trusted_roots_pem->data());
    roots.len = options.trusted_roots_pem->size();
    roots.flags = CURL_BLOB_COPY;
    curl_easy_setopt(e, CURLOPT_CAINFO_BLOB, &roots);
  }
  curl_easy_setopt(e, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(options.connect_limit.count()));
  curl_easy_setopt(e, CURLOPT_ERRORBUFFER, error_text);
  curl_easy_setopt(e, CURLOPT_HTTPHEADER, headers.get());
  curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, on_body);
  curl_easy_setopt(e, CURLOPT_WRITEDATA, &transfer);
  curl_easy_setopt(e, CURLOPT_HEADERFUNCTION, on_header);
  curl_easy_setopt(e, CURLOPT_HEADERDATA, &transfer);
  curl_easy_setopt(e, CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(e, CURLOPT_XFERINFOFUNCTION, on_progress);
  curl_easy_setopt(e, CURLOPT_XFERINFODATA, &transfer);
  if (request.method == HttpMethod::kPost) {
    curl_easy_setopt(e, CURLOPT_POST, 1L);
    curl_easy_setopt(e, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body.size()));
    curl_easy_setopt(e, CURLOPT_POSTFIELDS, request.body.data());
  }

  const CURLcode rc = curl_easy_perform(e);
  long status = 0;
  curl_easy_getinfo(e, CURLINFO_RESPONSE_CODE, &status);
  std::optional<std::string> location;
  if (char* target = nullptr; curl_easy_getinfo(e, CURLINFO_REDIRECT_URL, &target) == CURLE_OK && target) {
    location = target;
  }
  Exchange exchange{HttpResponse{static_cast<int>(status), std::move(transfer.body), std::nullopt, std::nullopt},
                    std::move(location)};
  if (rc == CURLE_OK) return exchange;

  // The total limit ends the request whatever came of it: a server that
  // trickles its answer is not reached in any useful sense.
  if (transfer.out_of_time) {
    return base::fail(fmt::format("no complete answer within {} s", options.total_limit.count() / 1000));
  }
  Error cause(transfer.stalled      ? fmt::format("no data moved for {} s", options.stall_limit.count() / 1000)
              : transfer.too_large ? fmt::format("the answer is longer than {} bytes", options.max_body_bytes)
                                   : std::string(error_text[0] != '\0' ? error_text : curl_easy_strerror(rc)));
  // A status line came, then the body broke off: that is an answer whose
  // body could not be read, not a server out of reach.
  if (status != 0 && breaks_off_body(rc)) {
    exchange.response.body_error = std::move(cause);
    return exchange;
  }
  return std::unexpected(std::move(cause));
}

// What a followed redirect asks next: 303, and 301 or 302 after a POST,
// turn the request into a GET without a body, as browsers do.
void follow(HttpRequest& request, int status, std::string location) {
  if (status == 303 || ((status == 301 || status == 302) && request.method == HttpMethod::kPost)) {
    request.method = HttpMethod::kGet;
    request.body.clear();
    std::erase_if(request.headers, [](const auto& header) { return ::strcasecmp(header.first.c_str(), "Content-Type") == 0; });
  }
  request.url = std::move(location);
}

}  // namespace

Result<HttpResponse> send_http_request(const HttpRequest& request, const HttpOptions& options) {
  QZ_TRY_VOID(check_http_request(request));
  init_curl_once();
  const uint64_t deadline = options.clock->deadline_after(static_cast<uint64_t>(options.total_limit.count()));
  HttpRequest current = request;
  for (int redirects = 0;; ++redirects) {
    QZ_TRY(Exchange exchange, exchange_once(current, options, deadline));
    if (!is_redirect(exchange.response.status) || !exchange.location) return std::move(exchange.response);
    exchange.response.refused_redirect = refused_redirect(current.url, *exchange.location, request.redirects);
    if (exchange.response.refused_redirect) return std::move(exchange.response);
    if (redirects == kMaxRedirects) return base::fail(fmt::format("more than {} redirects", kMaxRedirects));
    follow(current, exchange.response.status, std::move(*exchange.location));
  }
}

}  // namespace quenzil::app
