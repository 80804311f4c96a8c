// libFuzzer target for what the sign-in listener reads from whichever local
// program connects to it: the browser's request line and the `code` and
// `error` of its query. Any bytes must give values or an error, never a
// crash or a hang; only the first line counts; what comes back is UTF-8; a
// code sent back form-encoded in a request reads as itself.
// Built only in the fuzz build (QUENZIL_FUZZ, clang); run by scripts/test.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>

#include "app/src/signin/browser_address.h"
#include "base/utf8/decode.h"

namespace {

using namespace quenzil;

bool is_text(const std::optional<std::string>& value) { return !value || base::utf8::is_valid(*value); }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view request(reinterpret_cast<const char*>(data), size);
  const bool taken = app::is_callback_request_line(request);
  const auto values = app::callback_values(request);

  // The first line decides: whatever follows its line feed changes nothing.
  const std::string_view first_line = request.substr(0, request.find('\n'));
  const auto again = app::callback_values(first_line);
  if (values.has_value() != again.has_value()) std::abort();
  if (values ? !(*values == *again) : values.error().message() != again.error().message()) std::abort();
  if (taken != app::is_callback_request_line(first_line)) std::abort();

  if (!values) {
    if (values.error().message().empty()) std::abort();
    return 0;
  }
  if (!is_text(values->code) || !is_text(values->error)) std::abort();
  if (values->code) {
    const std::string echo = "GET /callback?code=" + app::form_urlencode(*values->code) + " HTTP/1.1\r\n";
    if (!app::is_callback_request_line(echo)) std::abort();
    const auto read_back = app::callback_values(echo);
    if (!read_back || read_back->code != values->code || read_back->error) std::abort();
  }
  return 0;
}
