// The page side of the window's bridge, without the web view: what a
// message the page posts to the handler "quenzil" asks for, and the scripts
// the program runs in its pages (the label at document start, each event).
// Pure; the web view (gtk_shell.cc) and its tests use it.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include <nlohmann/json.hpp>

namespace quenzil::app {

inline constexpr std::string_view kBridgeHandlerName = "quenzil";

struct BridgeCommand {
  std::string name;
  std::optional<nlohmann::ordered_json> args;  // none when the page sent none
};
// The folder dialog, with the title the page gives it (none: the dialog has
// no title of its own).
struct BridgePickFolder {
  std::optional<std::string> title;
};
// A message that is neither: the page's promise is rejected with `reason`.
struct BridgeRefusal {
  std::string reason;
};
using BridgeRequest = std::variant<BridgeCommand, BridgePickFolder, BridgeRefusal>;

// Reads the message's JSON text: {cmd: NAME, args: OBJECT} or
// {op: "pick_folder", title: TEXT} (the title optional). Anything else is
// refused with "invalid message".
BridgeRequest read_bridge_message(std::string_view json_text);

// The user script that gives the page its window's label before any of its
// own scripts run: window.__QUENZIL_LABEL__, not writable.
std::string label_script(std::string_view label);

// The script that hands one event to the page's listeners; none when
// `payload_json` is not JSON (it is parsed and written again, so nothing
// but a JSON value reaches the page).
std::optional<std::string> emit_script(std::string_view event, std::string_view payload_json);

}  // namespace quenzil::app
