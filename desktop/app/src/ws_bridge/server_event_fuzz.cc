// libFuzzer target for the live server-event reader: any message text gives
// an event or one positioned error, never a crash or a hang; what reads is
// JSON to another parser too, and an event written back reads as itself.
// Built only in the fuzz build (QUENZIL_FUZZ, clang); run by scripts/test.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "app/src/ws_bridge/server_event.h"
#include "app/src/ws_bridge/server_event_json.h"
#include "base/json/writer.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const auto event = quenzil::app::parse_server_event(text);
  if (!event) {
    if (event.error().message().find(" at line ") == std::string::npos) std::abort();
    return 0;
  }
  if (!nlohmann::json::accept(text)) std::abort();
  const std::string written = quenzil::base::json::to_compact_text(quenzil::app::server_event_json(*event));
  const auto again = quenzil::app::parse_server_event(written);
  if (!again || !(*again == *event)) std::abort();
  return 0;
}
