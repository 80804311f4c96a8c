// libFuzzer target for the readers of the account's JSON: the server's
// answers (sign-in, profile, sign-in options, spaces, storage use) and
// "auth.json". Any bytes must give a record or one positioned error, never
// a crash, a hang or unbounded memory; what a reader accepts must be JSON to
// another parser too, and a record written back must read back the same.
// Built only in the fuzz build (QUENZIL_FUZZ, clang); run by scripts/test.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "app/src/auth/account_records.h"
#include "app/src/auth/auth_config.h"
#include "base/json/writer.h"

namespace {

using namespace quenzil;

// An accepted body is JSON; a refused one says where it went wrong.
template <typename T>
void check(std::string_view text, const base::Result<T>& result) {
  if (result) {
    if (!nlohmann::json::accept(text)) std::abort();
  } else if (result.error().message().find(" at line ") == std::string::npos) {
    std::abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);

  check(text, app::login_response_from_json(text));
  check(text, app::user_profile_from_json(text));
  check(text, app::api_spaces_from_json(text));
  check(text, app::api_storage_stats_from_json(text));

  const auto options = app::auth_server_config_from_json(text);
  check(text, options);
  if (options) {
    const std::string written = base::json::to_compact_text(app::auth_server_config_to_json(*options));
    const auto again = app::auth_server_config_from_json(written);
    if (!again || !(*again == *options)) std::abort();
  }

  const auto config = app::auth_config_from_json(text);
  check(text, config);
  if (config) {
    // Read from JSON, every text is UTF-8, so the record can always be written.
    const auto written = app::auth_config_to_json(*config);
    if (!written) std::abort();
    const auto again = app::auth_config_from_json(*written);
    if (!again || !(*again == *config)) std::abort();
  }
  return 0;
}
