// One-line JSON renderings of the server's records for the synctool's
// output (tree, get-item, select-spaces): every field, in record order.
#pragma once

#include <string>

#include "protocol/sync_records.h"

namespace quenzil::tools {

std::string sync_item_json(const protocol::SyncItem& item);
std::string space_ref_json(const protocol::SpaceRef& space);

}  // namespace quenzil::tools
