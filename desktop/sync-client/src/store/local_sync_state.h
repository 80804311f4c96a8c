// The client's record of the server: cursor, selected spaces, one entry per
// known item, and the queued and given-up local changes.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "sync-client/src/store/hydration_status.h"
#include "sync-client/src/store/pending_mutation.h"

namespace quenzil::store {

struct LocalItemState {
  std::string item_id;
  std::string path;  // relative to the sync root, forward slashes
  std::string revision_id;
  bool deleted = false;  // a tombstone: the server reported it deleted
  bool read_only = false;
  HydrationStatus hydration_status = HydrationStatus::Hydrated;
  uint64_t local_size_bytes = 0;
  uint64_t size_bytes = 0;
  uint64_t last_accessed_at_ms = 0;  // 0 = never
  int64_t updated_at_ms = 0;         // 0 = unknown
  bool operator==(const LocalItemState&) const = default;
};

struct LocalSyncState {
  std::string cursor;  // empty: the server has given no cursor yet
  std::vector<std::string> selected_space_ids;
  std::map<std::string, LocalItemState> items;  // by item id, byte order
  std::vector<PendingMutationRecord> pending_mutations;  // oldest first
  std::vector<FailedMutationRecord> failed_mutations;
  bool operator==(const LocalSyncState&) const = default;
};

}  // namespace quenzil::store
