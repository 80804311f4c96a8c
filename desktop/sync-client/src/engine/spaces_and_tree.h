// Space selection, folder listing and single-item lookup on the server, each
// recording what it learns in the engine: what a session start needs to
// choose spaces and learn their trees, and a lookup of one item. Callers
// hold the engine locked for the whole operation.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <unordered_set>
#include <vector>

#include "sync-client/src/engine/sync_engine.h"
#include "sync-client/src/protocol/sync_records.h"

namespace quenzil::engine {

// The page size for listing a whole space's tree.
inline constexpr uint32_t kTreePageSize = 500;

// One item, recorded in the item map. A reply without an item fails with
// "sync server returned no item payload".
Result<protocol::SyncItem> get_item(SyncEngine& engine, const std::string& item_id);

// A listing stops after this many pages in a row that brought no item it
// had not returned already (a server may send an empty page or two; one
// that keeps doing so while promising more never ends).
inline constexpr uint32_t kTreePagesWithoutNewItems = 10;

// What one folder level's listing gave.
struct TreeListing {
  std::vector<protocol::SyncItem> items;  // every page's, in arrival order
  // Set when the listing stopped before the server said it was done,
  // because going on would never end: a page token the server gave before
  // in this listing ("sync server repeated page token "<token>" while
  // listing <what>"), or kTreePagesWithoutNewItems pages in a row that
  // brought no item the listing had not returned already although the
  // server promised more ("sync server gave page after page without new
  // items while listing <what>"). <what> is
  // "folder <id> of space <id>" or "the top level of space <id>". The items
  // listed until then are kept and recorded.
  std::optional<std::string> unfinished;
};

// Every item of one folder level (the space's top level when `parent_item_id`
// is absent), following page tokens; each item is recorded as it arrives,
// the listing bounded by what it returned (TreeListing::unfinished). On an
// error the items recorded before it stay recorded.
Result<TreeListing> list_tree(SyncEngine& engine, const std::string& space_id,
                              const std::optional<std::string>& parent_item_id, std::optional<uint32_t> page_size);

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
  // Why listings stopped before the server was done (TreeListing::unfinished), in order.
  std::vector<std::string> unfinished_listings;
};

// The whole tree of one space, breadth first: its top level, then each live
// folder the listings returned, every page (list_tree), every item recorded
// as it arrives. Each folder is listed once, so a tree with a cycle or a
// folder named twice ends. The session start's tree listing. Items recorded
// before a failure stay.
// When `listed` is given, the id of every item the listings returned is
// added to it.
Result<TreeWalk> list_space_tree(SyncEngine& engine, const std::string& space_id,
                                 std::optional<uint32_t> page_size,
                                 std::unordered_set<std::string>* listed = nullptr);

// The whole tree of every selected space (list_space_tree), then each
// space's own item (GetItem), whose failure is left to the next session.
// Items recorded before a failure stay. `listed`, when given, also gets
// the id of each space's own item that was fetched.
Result<TreeWalk> list_selected_trees(SyncEngine& engine, std::optional<uint32_t> page_size,
                                     std::unordered_set<std::string>* listed = nullptr);

// Sets the selection on the server. The engine keeps the given ids, or, for
// an empty list, the spaces the server answered with; then saves.
Result<std::vector<protocol::SpaceRef>> select_spaces(SyncEngine& engine,
                                                      std::span<const std::string> space_ids);

// Takes the selection from the server and saves it.
Status refresh_selected_spaces(SyncEngine& engine);

}  // namespace quenzil::engine
