// One-line JSON renderings of the server's records for the synctool's
// output (tree, get-item, select-spaces): every field, in record order.
#pragma once

#include <string>

#include <nlohmann/json.hpp>

#include "sync-client/src/protocol/sync_records.h"

namespace quenzil::tools {

// The item as a JSON value, for callers that embed it in a larger document.
nlohmann::ordered_json sync_item_json_value(const protocol::SyncItem& item);
std::string sync_item_json(const protocol::SyncItem& item);
std::string space_ref_json(const protocol::SpaceRef& space);

}  // namespace quenzil::tools
