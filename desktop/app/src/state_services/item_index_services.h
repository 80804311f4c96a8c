// The item index of the application state, as the daemon, the on-demand
// backend and the commands call it: each function takes the state and works
// on its `item_index` (ItemIndex, app/index/item_index.h, says what each
// one does). None waits on anything but the index's own lock.
#pragma once

#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "app/src/index/item_index.h"
#include "app/src/state/app_state.h"

namespace quenzil::app {

void rebuild_item_index(const AppState& state,
                        const store::ItemMap& items);
std::unordered_map<std::string, std::string> disambiguate_item_paths(
    const AppState& state, const store::ItemMap& items);
std::unordered_map<std::string, std::string> disambiguate_item_paths(
    const AppState& state, std::span<const store::LocalItemState* const> items);
void insert_index_item(const AppState& state, std::string_view path, IndexedItem record);
void index_server_item(const AppState& state, const protocol::SyncItem& item);
void update_item_index(const AppState& state, std::string_view item_id);
void set_local_copy(const AppState& state, std::string_view item_id, bool local);
void move_index_subtree(const AppState& state, std::string_view from, std::string_view to);
void remove_index_subtree(const AppState& state, std::string_view folder);
std::optional<IndexedItem> lookup_item_by_path(const AppState& state, std::string_view path);
std::string find_item_by_key(const AppState& state, std::string_view path);
std::vector<IndexEntry> children_of_folder(const AppState& state,
                                           std::optional<std::string_view> folder);
FolderChildKinds folder_child_kinds(const AppState& state, std::string_view folder);
IndexCounts count_index_items(const AppState& state);
std::optional<IndexedItem> find_item_by_id(const AppState& state, std::string_view item_id);
std::optional<IndexEntry> find_item_entry_by_id(const AppState& state, std::string_view item_id);
std::optional<std::string> split_item_path_by_id(const AppState& state, std::string_view item_id);
std::unordered_set<std::string> snapshot_item_index(const AppState& state);

}  // namespace quenzil::app
