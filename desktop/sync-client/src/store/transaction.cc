#include "sync-client/src/store/transaction.h"

namespace quenzil::store {

base::Result<Transaction> Transaction::begin(Database& db) {
  QZ_TRY_VOID(db.run_cached("BEGIN IMMEDIATE"));
  return Transaction(db);
}

base::Result<Transaction> Transaction::begin_read(Database& db) {
  QZ_TRY_VOID(db.run_cached("BEGIN"));
  return Transaction(db);
}

Transaction::~Transaction() {
  // SQLite ends the transaction by itself after some errors (a full disk,
  // an I/O error); only roll back what is still open. A failing rollback
  // leaves nothing more to do: the journal undoes the change on next open.
  if (db_ != nullptr && !db_->autocommit()) base::ignore_result(db_->exec("ROLLBACK"));
}

base::Status Transaction::commit() {
  QZ_TRY_VOID(db_->run_cached("COMMIT"));
  db_ = nullptr;
  return {};
}

}  // namespace quenzil::store
