#include "store/mutation_history.h"

#include <variant>

namespace quenzil::store {
namespace {

constexpr std::string_view kInsert =
    "INSERT INTO mutation_history\n"
    "             (mutation_id, applied_at_ms, mutation_type, item_path, result, detail)\n"
    "             VALUES (?1, ?2, ?3, ?4, ?5, ?6)";

// The name the change gives its item: the new file or folder name, the
// name after a move, or the id of a deleted item.
std::string item_path_of(const PendingMutation& mutation) {
  struct Visitor {
    std::string operator()(const QueuedUpload& upload) const { return upload.upload.name; }
    std::string operator()(const CreateFolderInput& folder) const { return folder.name; }
    std::string operator()(const MoveRequest& move) const { return move.new_name; }
    std::string operator()(const DeleteRequest& remove) const { return remove.item_id; }
  };
  return std::visit(Visitor{}, mutation);
}

MutationHistoryEntry entry_for(const PendingMutationRecord& record, const base::Clock& clock) {
  MutationHistoryEntry entry;
  entry.mutation_id = record.mutation_id;
  entry.applied_at_ms = static_cast<int64_t>(clock.now_ms());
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
  auto session = store.lock();
  QZ_TRY(Statement insert, session.db().prepare(kInsert));
  QZ_TRY_VOID(insert.bind(1, entry.mutation_id));
  QZ_TRY_VOID(insert.bind(2, entry.applied_at_ms));
  QZ_TRY_VOID(insert.bind(3, entry.mutation_type));
  QZ_TRY_VOID(insert.bind(4, entry.item_path));
  QZ_TRY_VOID(insert.bind(5, entry.result));
  QZ_TRY_VOID(insert.bind(6, entry.detail));
  return insert.run();
}

}  // namespace quenzil::store
