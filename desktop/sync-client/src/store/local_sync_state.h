// The client's record of the server: cursor, selected spaces, one entry per
// known item, and the queued and given-up local changes.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "sync-client/src/store/hydration_status.h"
#include "sync-client/src/store/item_text.h"
#include "sync-client/src/store/pending_mutation.h"

namespace quenzil::store {

struct LocalItemState {
  ItemText item_id;
  ItemText path;  // relative to the sync root, forward slashes
  ItemText revision_id;
  bool deleted = false;  // a tombstone: the server reported it deleted
  bool read_only = false;
  HydrationStatus hydration_status = HydrationStatus::Hydrated;
  uint64_t local_size_bytes = 0;
  uint64_t size_bytes = 0;
  uint64_t last_accessed_at_ms = 0;  // 0 = never
  int64_t updated_at_ms = 0;         // 0 = unknown
  bool operator==(const LocalItemState&) const = default;
};

// One entry per known item by item id, in byte order; found by any text.
using ItemMap = std::map<ItemText, LocalItemState, std::less<>>;

struct LocalSyncState {
  std::string cursor;  // empty: the server has given no cursor yet
  std::vector<std::string> selected_space_ids;
  ItemMap items;
  std::vector<PendingMutationRecord> pending_mutations;  // oldest first
  std::vector<FailedMutationRecord> failed_mutations;
  bool operator==(const LocalSyncState&) const = default;
};

}  // namespace quenzil::store
