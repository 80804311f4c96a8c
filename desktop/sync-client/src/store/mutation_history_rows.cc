/*
 * Writes history rows to the mutation_history table. The store's lock is held for the whole call,
 * one transaction is opened, and one cached prepared insert is rebound and run for each entry
 * before a single commit.
 */
#include "sync-client/src/store/mutation_history_rows.h"

#include <string_view>

#include "sync-client/src/store/transaction.h"

namespace quenzil::store {
namespace {

constexpr std::string_view kInsertMutationHistory =
    "INSERT INTO mutation_history\n"
    "             (mutation_id, applied_at_ms, mutation_type, item_path, result, detail)\n"
    "             VALUES (?1, ?2, ?3, ?4, ?5, ?6)";

}  // namespace

base::Status insert_mutation_history_rows(const SyncStore& store, std::span<const MutationHistoryEntry> entries) {
  // Returning before locking means an empty span takes no lock and opens no transaction.
  if (entries.empty()) return {};
  auto session = store.lock();
  Database& db = session.db();
  QZ_TRY(Transaction transaction, Transaction::begin(db));
  {
    // The inner block ends the statement lease before commit runs.
    QZ_TRY(StatementLease insert, db.prepare_cached(kInsertMutationHistory));
    for (const MutationHistoryEntry& entry : entries) {
      QZ_TRY_VOID(insert->bind(1, entry.mutation_id));
      QZ_TRY_VOID(insert->bind(2, entry.applied_at_ms));
      QZ_TRY_VOID(insert->bind(3, entry.mutation_type));
      // An empty optional is bound as NULL, as the insert test's dump shows for item_path and
      // detail.
      QZ_TRY_VOID(insert->bind(4, entry.item_path));
      QZ_TRY_VOID(insert->bind(5, entry.result));
      QZ_TRY_VOID(insert->bind(6, entry.detail));
      // Any failed bind or run returns early without a commit; the trigger test shows that the
      // earlier rows of the batch are not kept.
      QZ_TRY_VOID(insert->run());
    }
  }
  return transaction.commit();
}

}  // namespace quenzil::store
