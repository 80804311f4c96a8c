// The in-memory item index: which server item lives at a relative path. The
// daemon rebuilds it from the engine's items after the bootstrap and after
// each pull; the on-demand backend patches it after its own server writes
// and answers Explorer's listings and lookups from it; commands read it.
//
// Lookups by path, by item id and the listing of a folder are hash lookups
// (secondary maps kept in step under the same lock). A writer that fails
// part way (an allocation failure) poisons the index for good: from then on
// every query gives its empty answer and every write is dropped, since the
// maps may no longer agree.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <shared_mutex>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "app/src/index/indexed_item.h"
#include "app/src/index/path_disambiguation.h"
#include "base/clock.h"
#include "base/rt/mutex.h"
#include "sync-client/src/protocol/sync_records.h"
#include "sync-client/src/store/local_sync_state.h"

namespace quenzil::app {

class IndexMaps;

struct IndexCounts {
  uint64_t files = 0;
  uint64_t folders = 0;
  bool operator==(const IndexCounts&) const = default;
};

// Every operation takes the lock for its map work alone and never waits on
// anything else; paths are brought to index form (indexed_item.h) first.
class ItemIndex {
 public:
  // `clock` stamps server items whose update time cannot be read; by
  // default the system clock.
  explicit ItemIndex(std::shared_ptr<const base::Clock> clock = nullptr);
  ~ItemIndex();
  ItemIndex(const ItemIndex&) = delete;
  ItemIndex& operator=(const ItemIndex&) = delete;

  // Replaces the whole index with the live items of `items` (the engine's
  // item map), under their numbered names where disambiguate_item_paths
  // gives one; a later item with the same key replaces an earlier one. What
  // must change is found under the read lock. When the keys to add and to
  // remove are at most half as many as the index holds (records replaced
  // under keys that stay do not count), the changes are made in place
  // under the write lock (a failure part way poisons the index, as with any
  // write), so a large index is never held twice; otherwise new maps are
  // built without the lock, which is held for the swap alone (a failure
  // keeps the old index). Nothing to change takes no write lock.
  void rebuild_item_index(const store::ItemMap& items);

  // disambiguate_item_paths against this index (read locks taken per lookup).
  std::unordered_map<std::string, std::string> disambiguate_item_paths(const store::ItemMap& items) const;
  std::unordered_map<std::string, std::string> disambiguate_item_paths(
      std::span<const store::LocalItemState* const> items) const;

  // Inserts or replaces one entry.
  void insert_index_item(std::string_view path, IndexedItem record);

  // Indexes an item the server just returned (after a create, an upload or a
  // move): nothing for a deleted item or an empty path; the item keeps the
  // key it has (a numbered one too); else its own path, unless another item
  // holds that path (then nothing). Size below 0 reads as 0, an unreadable
  // `updated_at` as now; no local copy.
  void index_server_item(const protocol::SyncItem& item);

  // Removes every entry of `item_id`.
  void update_item_index(std::string_view item_id);

  // Records whether the item's content is (partly) on this device and may
  // be given back; nothing for an unknown id or one already so.
  void set_local_copy(std::string_view item_id, bool local);

  // After a folder moved from `from` to `to` (paths of the folder itself):
  // every entry below `from` moves below `to`, keeping the rest of its key
  // and its record; one already at a new key is replaced. The folder's own
  // entry is left alone.
  void move_subtree(std::string_view from, std::string_view to);

  // After a folder at `folder` was deleted: removes every entry below it
  // (not the folder's own).
  void remove_subtree(std::string_view folder);

  // The record under `path` (exact: case and a trailing "/" count).
  std::optional<IndexedItem> lookup_item_by_path(std::string_view path) const;

  // The index key that a path as the provider reports it stands for: the
  // path in index form when indexed, else a key whose Windows-safe spelling
  // (cfapi::sanitize_relative_path) it is, else the path in index form.
  std::string find_item_by_key(std::string_view path) const;

  // The entries one level below `folder` (none: the sync root), and a
  // synthetic_folder_entry for each folder below it known only from deeper
  // paths; a real record wins. Unordered: callers sort.
  std::vector<IndexEntry> children_of_folder(std::optional<std::string_view> folder) const;
  // Whether children_of_folder(`folder`) would hold a folder, and anything
  // else, without the copy.
  FolderChildKinds folder_child_kinds(std::string_view folder) const;

  IndexCounts count_index_items() const;

  std::optional<IndexedItem> find_item_by_id(std::string_view item_id) const;
  std::optional<IndexEntry> find_item_entry_by_id(std::string_view item_id) const;
  // The last "/" component of the item's key; nothing for an unknown id or
  // an empty last component (a key ending in "/").
  std::optional<std::string> split_item_path_by_id(std::string_view item_id) const;

  // Every key.
  std::unordered_set<std::string> snapshot_item_index() const;

  bool poisoned() const;

 private:
  // Whether this index holds an item under its own path (a read lock a call).
  HeldUnderOwnPath held_under_own_path() const;

  const std::shared_ptr<const base::Clock> clock_;
  mutable rt::SharedMutex mutex_;
  std::unique_ptr<IndexMaps> maps_ GUARDED_BY(mutex_);  // never null
  bool poisoned_ GUARDED_BY(mutex_) = false;
  // Counts the writes, so a rebuild can tell that its plan went stale.
  uint64_t writes_ GUARDED_BY(mutex_) = 0;
};

// The folder of every key that has one (the text before its last "/"), in
// the set's order, duplicates kept. The refresh behind "Sync now" adds the
// root, sorts and de-duplicates.
std::vector<std::string> collect_parent_dirs(const std::unordered_set<std::string>& keys);

}  // namespace quenzil::app
