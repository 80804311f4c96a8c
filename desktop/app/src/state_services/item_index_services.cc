/*
 * Forwards each call, with its arguments, to the ItemIndex that the state's item_index points at,
 * and returns its result. Callers need only the AppState. No function adds a check, lock or
 * conversion of its own. State copies share that index: the local-state test rebuilds through a
 * copy and reads through the original.
 */
#include "app/src/state_services/item_index_services.h"

namespace quenzil::app {

void rebuild_item_index(const AppState& state,
                        const store::ItemMap& items) {
  state.item_index->rebuild_item_index(items);
}

// The two overloads differ only in input form: the whole item map, or a span of pointers to local
// item states; both return the index's string-to-string mapping.
std::unordered_map<std::string, std::string> disambiguate_item_paths(
    const AppState& state, const store::ItemMap& items) {
  return state.item_index->disambiguate_item_paths(items);
}

std::unordered_map<std::string, std::string> disambiguate_item_paths(
    const AppState& state, std::span<const store::LocalItemState* const> items) {
  return state.item_index->disambiguate_item_paths(items);
}

// The record is moved on into the index, so the caller's value is given up.
void insert_index_item(const AppState& state, std::string_view path, IndexedItem record) {
  state.item_index->insert_index_item(path, std::move(record));
}

void index_server_item(const AppState& state, const protocol::SyncItem& item) {
  state.item_index->index_server_item(item);
}

void update_item_index(const AppState& state, std::string_view item_id) {
  state.item_index->update_item_index(item_id);
}

void set_local_copy(const AppState& state, std::string_view item_id, bool local) {
  state.item_index->set_local_copy(item_id, local);
}

// The names here differ from the index's. This calls move_subtree, and remove_index_subtree below
// calls remove_subtree.
void move_index_subtree(const AppState& state, std::string_view from, std::string_view to) {
  state.item_index->move_subtree(from, to);
}

void remove_index_subtree(const AppState& state, std::string_view folder) {
  state.item_index->remove_subtree(folder);
}

std::optional<IndexedItem> lookup_item_by_path(const AppState& state, std::string_view path) {
  return state.item_index->lookup_item_by_path(path);
}

// The local-state test expects a backslash-separated key with a leading separator to give back the
// slash-separated stored path.
std::string find_item_by_key(const AppState& state, std::string_view path) {
  return state.item_index->find_item_by_key(path);
}

// A nullopt folder is passed through unchanged; the index decides what it selects.
std::vector<IndexEntry> children_of_folder(const AppState& state,
                                           std::optional<std::string_view> folder) {
  return state.item_index->children_of_folder(folder);
}

FolderChildKinds folder_child_kinds(const AppState& state, std::string_view folder) {
  return state.item_index->folder_child_kinds(folder);
}

// A fresh test state gives counts of {0, 0} here, as the local-state test expects.
IndexCounts count_index_items(const AppState& state) { return state.item_index->count_index_items(); }

std::optional<IndexedItem> find_item_by_id(const AppState& state, std::string_view item_id) {
  return state.item_index->find_item_by_id(item_id);
}

std::optional<IndexEntry> find_item_entry_by_id(const AppState& state, std::string_view item_id) {
  return state.item_index->find_item_entry_by_id(item_id);
}

std::optional<std::string> split_item_path_by_id(const AppState& state, std::string_view item_id) {
  return state.item_index->split_item_path_by_id(item_id);
}

// The local-state test expects this set empty after a rebuild and an update of an indexed item.
std::unordered_set<std::string> snapshot_item_index(const AppState& state) {
  return state.item_index->snapshot_item_index();
}

}  // namespace quenzil::app
