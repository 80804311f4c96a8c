/*
 * Turns a message the page posts into one of three requests, and builds the scripts the program
 * runs in its pages. Every text placed in a script goes through JSON encoding with non-ASCII
 * escaped, so a label, event name or payload stays one literal or value.
 */
#include "app/src/window/page_bridge.h"

namespace quenzil::app {

namespace {

// A JSON string literal, which is also a JavaScript one (U+2028 and U+2029
// are escaped by nlohmann's ASCII form).
std::string js_string(std::string_view text) {
  // dump adds the quotes and escapes quotes, backslashes and control characters, so the text
  // cannot end the literal early.
  return nlohmann::ordered_json(std::string(text)).dump(-1, ' ', /*ensure_ascii=*/true);
}

}  // namespace

BridgeRequest read_bridge_message(std::string_view json_text) {
  // Broken JSON gives a discarded value, which is not an object, so it is refused without an
  // exception.
  const auto message = nlohmann::ordered_json::parse(json_text, nullptr, /*allow_exceptions=*/false);
  if (!message.is_object()) return BridgeRefusal{"invalid message"};
  if (const auto op = message.find("op"); op != message.end()) {
    // An "op" key decides the kind even beside "cmd": only "pick_folder" without "cmd" passes, and
    // a non-string op compares unequal, so it is refused.
    if (*op != "pick_folder" || message.contains("cmd")) return BridgeRefusal{"invalid message"};
    BridgePickFolder pick;
    if (const auto title = message.find("title"); title != message.end() && !title->is_null()) {
      if (!title->is_string()) return BridgeRefusal{"invalid message"};
      pick.title = title->get<std::string>();
    }
    return pick;
  }
  const auto cmd = message.find("cmd");
  if (cmd == message.end() || !cmd->is_string()) return BridgeRefusal{"invalid message"};
  BridgeCommand command{cmd->get<std::string>(), std::nullopt};
  // A null args counts as none; any other value is kept as given.
  if (const auto args = message.find("args"); args != message.end() && !args->is_null()) command.args = *args;
  return command;
}

std::string label_script(std::string_view label) {
  return "Object.defineProperty(window, \"__QUENZIL_LABEL__\", {value: " + js_string(label) +
         ", writable: false, configurable: false});";
}

std::optional<std::string> emit_script(std::string_view event, std::string_view payload_json) {
  const auto payload = nlohmann::ordered_json::parse(payload_json, nullptr, /*allow_exceptions=*/false);
  if (payload.is_discarded()) return std::nullopt;
  return "if (typeof window.__quenzil_emit === \"function\") window.__quenzil_emit(" + js_string(event) + ", " +
         payload.dump(-1, ' ', /*ensure_ascii=*/true) + ");";
}

}  // namespace quenzil::app
