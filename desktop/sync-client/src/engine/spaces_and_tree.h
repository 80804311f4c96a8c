// Space selection, folder listing and single-item lookup on the server, each
// recording what it learns in the engine: what a session start needs to
// choose spaces and learn their trees, and a lookup of one item. Callers
// hold the engine locked for the whole operation.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "engine/sync_engine.h"
#include "protocol/sync_records.h"

namespace quenzil::engine {

// The page size for listing a whole space's tree.
inline constexpr uint32_t kTreePageSize = 500;

// One item, recorded in the item map. A reply without an item fails with
// "sync server returned no item payload".
Result<protocol::SyncItem> get_item(SyncEngine& engine, const std::string& item_id);

// Every item of one folder level (the space's top level when `parent_item_id`
// is absent), following page tokens; each item is recorded as it arrives. On
// an error the items recorded before it stay recorded.
Result<std::vector<protocol::SyncItem>> list_tree(SyncEngine& engine, const std::string& space_id,
                                                  const std::optional<std::string>& parent_item_id,
                                                  std::optional<uint32_t> page_size);

// The whole tree of every selected space, breadth first: each space's top
// level, then each live folder the listings returned, every page, every
// item recorded as it arrives; then each space's own item (GetItem), whose
// failure is left to the next session. Items recorded before a failure stay.
Status list_selected_trees(SyncEngine& engine, std::optional<uint32_t> page_size);

// Sets the selection on the server. The engine keeps the given ids, or, for
// an empty list, the spaces the server answered with; then saves.
Result<std::vector<protocol::SpaceRef>> select_spaces(SyncEngine& engine,
                                                      std::span<const std::string> space_ids);

// Takes the selection from the server and saves it.
Status refresh_selected_spaces(SyncEngine& engine);

}  // namespace quenzil::engine
