// Queries that keep local copies within a storage budget: which items to
// evict, least recently used first, to fit it. Blocking: callers run them on
// a worker.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "base/error.h"
#include "sync-client/src/store/sync_store.h"

namespace quenzil::store {

struct EvictionCandidate {
  std::string item_id;
  std::string path;
  uint64_t local_size_bytes = 0;
  bool operator==(const EvictionCandidate&) const = default;
};

// Bytes held locally by live items whose content is present (hydrated,
// pinned, partial, dirty or uploading); 0 when the query fails.
uint64_t total_hydrated_bytes(const SyncStore& store);

// The least recently accessed evictable items (live, hydrated or partial)
// whose sizes together reach the excess over `budget_bytes`: empty when the
// evictable total is within the budget (or cannot be read); all of them when
// they cannot cover the excess. The error is the candidate query's.
base::Result<std::vector<EvictionCandidate>> lru_items_to_evict(const SyncStore& store,
                                                                uint64_t budget_bytes);

}  // namespace quenzil::store
