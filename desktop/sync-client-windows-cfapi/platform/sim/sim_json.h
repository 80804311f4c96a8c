// The JSON forms of what the simulator and its shell report: log entries,
// item states and listing entries, one object each. Used by the script
// runner; the developer tool prints them one a line.
#pragma once

#include <nlohmann/json.hpp>

#include <string>
#include <string_view>

#include "sync-client-windows-cfapi/platform/sim/sim_records.h"
#include "sync-client-windows-cfapi/platform/sim/sim_shell.h"

namespace quenzil::cfapi::platform {

// {"event":"callback"|"execute"|"ack"|"progress", ...}
nlohmann::ordered_json log_entry_json(const SimLogEntry& entry);

// {"path":..,"dir":..,"placeholder":..,"identity":..,"in_sync":..,"pin":..,
//  "size":..,"present":[[begin,end],...],...}
nlohmann::ordered_json item_state_json(const SimItemState& state);

// {"name":..,"dir":..,"size":..,"attributes":["reparse_point",...]}
nlohmann::ordered_json shell_entry_json(const ShellEntry& entry);

// Bytes as a JSON member: "<key>" with the text when it is UTF-8, else
// "<key>_hex" with the bytes in hexadecimal.
void put_bytes(nlohmann::ordered_json& object, std::string_view key, std::string_view bytes);

// One line of compact JSON; ill-formed UTF-8 in a string (a name from the
// disk) becomes U+FFFD instead of failing.
std::string json_line(const nlohmann::ordered_json& value);

const char* pin_state_name(CfPinState state);

}  // namespace quenzil::cfapi::platform
