// A transaction on a Database that rolls back unless committed, so an
// error returned half-way through a multi-statement change leaves the file
// as it was. Used by the schema migration and the snapshot save.
#pragma once

#include "base/error.h"
#include "sync-client/src/store/database.h"

namespace quenzil::store {

class Transaction {
 public:
  // BEGIN IMMEDIATE: takes the write lock at once (waiting up to the busy
  // timeout), so the transaction never fails later for want of upgrading.
  static base::Result<Transaction> begin(Database& db);
  // BEGIN (deferred): for a group of reads that must see one state of the file.
  static base::Result<Transaction> begin_read(Database& db);

  Transaction(Transaction&& other) noexcept : db_(other.db_) { other.db_ = nullptr; }
  Transaction& operator=(Transaction&&) = delete;
  Transaction(const Transaction&) = delete;
  ~Transaction();

  // COMMIT; on failure the transaction is rolled back (by the destructor).
  base::Status commit();

 private:
  explicit Transaction(Database& db) : db_(&db) {}
  Database* db_;  // null once committed or moved from
};

}  // namespace quenzil::store
