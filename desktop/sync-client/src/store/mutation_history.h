// The append-only log of changes the push reached a verdict on. The sync
// pass records each pushed or given-up change through the engine, which
// builds the row here and inserts it on a blocking worker.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "base/clock.h"
#include "base/error.h"
#include "sync-client/src/store/pending_mutation.h"
#include "sync-client/src/store/sync_store.h"

namespace quenzil::store {

struct MutationHistoryEntry {
  std::string mutation_id;
  int64_t applied_at_ms = 0;
  std::string mutation_type;  // "upload", "create_folder", "move", "delete"
  std::optional<std::string> item_path;
  std::string result;  // "applied" or "terminal_failure"
  std::optional<std::string> detail;
  bool operator==(const MutationHistoryEntry&) const = default;
};

// The row for a change the server accepted, stamped with `clock`'s time.
MutationHistoryEntry applied_history_entry(const PendingMutationRecord& record,
                                           const base::Clock& clock);
// The row for a change that was given up, with `message` as its detail.
MutationHistoryEntry failed_history_entry(const PendingMutationRecord& record,
                                          std::string message, const base::Clock& clock);

// Adds one row under the store's lock; the error is SQLite's.
base::Status insert_mutation_history(const SyncStore& store, const MutationHistoryEntry& entry);

}  // namespace quenzil::store
