// A server event written back as JSON: "type" first, then the variant's
// fields in their declared order, UUIDs in the grouped lower-case form and
// absent optional fields as null. The developer tool prints events this way;
// parse_server_event reads it back to the same event.
#pragma once

#include <nlohmann/json.hpp>

#include "app/src/ws_bridge/server_event.h"

namespace quenzil::app {

nlohmann::ordered_json server_event_json(const ServerEvent& event);

}  // namespace quenzil::app
