/*
 * Builds the history row for a queued change once its push has an outcome, and inserts a single
 * row. Both builders share entry_for, which stamps the clock's current time and derives the kind
 * word and item name from the change. Each builder then sets its own result word, and the failed
 * builder also sets the message. insert_mutation_history sends the row through the batch writer as
 * a one-element span, so single and batch inserts follow the same transaction path.
 */
#include "sync-client/src/store/mutation_history.h"

#include <span>
#include <variant>

#include "sync-client/src/store/mutation_history_rows.h"

namespace quenzil::store {
namespace {

// The name the change gives its item: the new file or folder name, the
// name after a move, or the id of a deleted item.
std::string item_path_of(const PendingMutation& mutation) {
  // std::visit needs an overload here for every alternative of PendingMutation, so a new kind of
  // change will not compile until it gets one.
  struct Visitor {
    std::string operator()(const QueuedUpload& upload) const { return upload.upload.name; }
    std::string operator()(const CreateFolderInput& folder) const { return folder.name; }
    std::string operator()(const MoveRequest& move) const { return move.new_name; }
    std::string operator()(const DeleteRequest& remove) const { return remove.item_id; }
  };
  // A delete has no name of its own, so its item id stands in the path column; the test expects
  // "item-9" for a delete of item-9.
  return std::visit(Visitor{}, mutation);
}

MutationHistoryEntry entry_for(const PendingMutationRecord& record, const base::Clock& clock) {
  MutationHistoryEntry entry;
  entry.mutation_id = record.mutation_id;
  // The time is cast to the signed column type; the test's clock value 1'700'000'000'777 comes
  // through unchanged.
  entry.applied_at_ms = static_cast<int64_t>(clock.now_ms());
  // The kind word depends on the variant's position, so the order of alternatives decides what is
  // stored here.
  entry.mutation_type = std::string(mutation_kind_word(record.mutation));
  entry.item_path = item_path_of(record.mutation);
  return entry;
}

}  // namespace

MutationHistoryEntry applied_history_entry(const PendingMutationRecord& record,
                                           const base::Clock& clock) {
  MutationHistoryEntry entry = entry_for(record, clock);
  entry.result = "applied";
  return entry;
}

MutationHistoryEntry failed_history_entry(const PendingMutationRecord& record,
                                          std::string message, const base::Clock& clock) {
  MutationHistoryEntry entry = entry_for(record, clock);
  entry.result = "terminal_failure";
  entry.detail = std::move(message);
  return entry;
}

base::Status insert_mutation_history(const SyncStore& store, const MutationHistoryEntry& entry) {
  // The span covers only the caller's entry and is used only during the call, so the row is added
  // in its own one-row transaction.
  return insert_mutation_history_rows(store, std::span(&entry, 1));
}

}  // namespace quenzil::store
