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

#include "sync-client/src/engine/sync_engine.h"
#include "sync-client/src/protocol/sync_records.h"

namespace quenzil::engine {

// The page size for listing a whole space's tree.
inline constexpr uint32_t kTreePageSize = 500;

// One item, recorded in the item map. A reply without an item fails with
// "sync server returned no item payload".
Result<protocol::SyncItem> get_item(SyncEngine& engine, const std::string& item_id);

// Every item of one folder level (the space's top level when `parent_item_id`
// is absent), following page tokens; each item is recorded as it arrives. A
// page token the server already gave in this listing is refused, as asking
// for it again would bring the same pages round for ever: "sync server
// repeated page token "<token>" while listing folder <id> of space <id>"
// ("the top level of space <id>"). On an error the items recorded before it
// stay recorded.
Result<std::vector<protocol::SyncItem>> list_tree(SyncEngine& engine, const std::string& space_id,
                                                  const std::optional<std::string>& parent_item_id,
                                                  std::optional<uint32_t> page_size);

// What a walk of whole trees met besides the items it recorded.
struct TreeWalk {
  // Folders a listing named again after they had been met (a folder that
  // lists itself or a folder above it, a child listed twice, a folder
  // under two parents), each once, in the order met. Their children were
  // listed once, at the first meeting. The caller logs them: the engine
  // writes no log lines.
  std::vector<std::string> repeated_folders;
  // Spaces whose own item could not be fetched after their trees were
  // listed (GetItem failed or answered no item), with why: the walk goes on
  // without them, and the caller says so.
  struct UnfetchedRoot {
    std::string space_id;
    base::Error error;
  };
  std::vector<UnfetchedRoot> unfetched_roots;
};

// The whole tree of one space, breadth first: its top level, then each live
// folder the listings returned, every page (list_tree), every item recorded
// as it arrives. Each folder is listed once, so a tree with a cycle or a
// folder named twice ends. The session start's tree listing. Items recorded
// before a failure stay.
Result<TreeWalk> list_space_tree(SyncEngine& engine, const std::string& space_id,
                                 std::optional<uint32_t> page_size);

// The whole tree of every selected space (list_space_tree), then each
// space's own item (GetItem), whose failure is left to the next session.
// Items recorded before a failure stay.
Result<TreeWalk> list_selected_trees(SyncEngine& engine, std::optional<uint32_t> page_size);

// Sets the selection on the server. The engine keeps the given ids, or, for
// an empty list, the spaces the server answered with; then saves.
Result<std::vector<protocol::SpaceRef>> select_spaces(SyncEngine& engine,
                                                      std::span<const std::string> space_ids);

// Takes the selection from the server and saves it.
Status refresh_selected_spaces(SyncEngine& engine);

}  // namespace quenzil::engine
