// The steps of a rebuild of the item index from the engine's items: the
// entries it wants (each live item under its key, one per key) and what an
// index that already holds most of them must change to hold exactly those.
// Private to the index; ItemIndex::rebuild_item_index calls them.
#pragma once

#include <cstddef>
#include <deque>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "app/src/index/index_maps.h"
#include "app/src/index/indexed_item.h"
#include "sync-client/src/store/local_sync_state.h"

namespace quenzil::app {

// The record the index keeps of an engine item (its texts are the item's).
RecordView record_from(const store::LocalItemState& item);

struct WantedEntry {
  std::string_view key;  // index form
  const store::LocalItemState* item = nullptr;
};

// The entries for the live items `live` (in the engine's order), each under
// its numbered name from `replacements` (item id -> path) when it has one,
// else its path, in index form. Sorted by key, one per key: where several
// items share a key the last of them, as successive puts would leave it.
// Keys point into the items, `replacements` or `owned` (for paths whose
// index form differs from themselves), which must outlive the list.
std::vector<WantedEntry> wanted_entries(std::span<const store::LocalItemState* const> live,
                                        const std::unordered_map<std::string, std::string>& replacements,
                                        std::deque<std::string>& owned);

// What `maps` must change to hold exactly `wanted`: the entries to put (a
// key it lacks, or a record that differs) and the keys to erase.
struct IndexChanges {
  std::vector<const WantedEntry*> puts;
  std::vector<std::string> erases;
  size_t added = 0;  // of the puts, those of keys `maps` lacks
  size_t count() const { return puts.size() + erases.size(); }
  // The entries that come or go; the other puts replace a record in place.
  size_t keys_changed() const { return added + erases.size(); }
};
IndexChanges index_changes(const IndexMaps& maps, const std::vector<WantedEntry>& wanted);

}  // namespace quenzil::app
