// One SQLite connection, owned: opens, runs batches, prepares statements and
// closes on destruction. The state store is its only user; everything SQLite
// reports comes back as an Error whose message is SQLite's own text.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "sync-client/src/store/statement.h"
#include "sync-client/src/store/statement_lease.h"

struct sqlite3;

namespace quenzil::store {

class Database {
 public:
  // The flags the store opens with: read-write, create, URI names, and no
  // connection mutex (the store's own lock serialises every use).
  static const int kStoreOpenFlags;

  // Opens `filename` with sqlite3_open_v2 `flags`, then sets a busy wait of
  // `busy_timeout_ms` and turns on extended result codes. The error is
  // SQLite's text for the failed open.
  static base::Result<Database> open(const std::string& filename, int flags,
                                     int busy_timeout_ms);

  Database(Database&&) noexcept = default;
  Database& operator=(Database&& other) noexcept;
  ~Database() = default;

  // Runs every statement of `sql` in turn (a batch), stopping at the first error.
  base::Status exec(const char* sql);
  // Compiles one statement; the text must outlive nothing (SQLite copies it).
  base::Result<Statement> prepare(std::string_view sql);
  // As prepare, for a constant text: compiled on its first use and lent again
  // on later ones (reset, bindings cleared). The cache keeps one statement per
  // distinct text for the connection's life, so never pass a built text. A
  // text whose cached statement is lent out gets one of its own for the
  // lease. A lease must end before the connection does; like the connection,
  // the cache is only used under the store's lock.
  base::Result<StatementLease> prepare_cached(std::string_view sql);
  // prepare + run to completion, for statements that return no rows.
  base::Status run(std::string_view sql);
  // The same through prepare_cached, for a constant text.
  base::Status run_cached(std::string_view sql);

  // SQLite's error text for the last failed call on this connection.
  base::Error last_error() const;
  // True outside an explicit transaction.
  bool autocommit() const;
  // Rows inserted, updated or deleted on this connection since it opened.
  int64_t total_changes() const;
  // PRAGMA data_version: changes whenever another connection commits to the file.
  base::Result<int64_t> data_version();

  sqlite3* handle() const { return db_.get(); }

 private:
  struct Closer {
    void operator()(sqlite3* db) const;
  };
  struct CachedStatement {
    Statement statement;
    bool lent = false;
  };
  explicit Database(sqlite3* db) : db_(db) {}
  std::unique_ptr<sqlite3, Closer> db_;
  // After db_, so that every cached statement is finalized before the
  // connection closes.
  std::map<std::string, CachedStatement, std::less<>> cache_;
};

// The Error for a failed SQLite call: SQLite's message for `code` on `db`.
base::Error sqlite_error(sqlite3* db, int code);

}  // namespace quenzil::store
