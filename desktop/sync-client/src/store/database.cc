/*
 * Wraps one owned SQLite connection and turns every failing SQLite result code into a base::Error
 * carrying SQLite's own text, through sqlite_error. open makes the connection and sets its busy
 * wait and extended result codes. prepare compiles a Statement that the caller owns.
 * prepare_cached keeps one compiled Statement per distinct text in cache_ and lends it out through
 * a StatementLease, marking it lent so that a second request for the same text gets a fresh
 * statement instead. run, run_cached and data_version are built on these two.
 */
#include "sync-client/src/store/database.h"

#include <sqlite3.h>

#include <algorithm>
#include <memory>
#include <new>

#include <fmt/format.h>

namespace quenzil::store {

const int Database::kStoreOpenFlags =
    SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_URI | SQLITE_OPEN_NOMUTEX;

base::Error sqlite_error(sqlite3* db, int code) {
  // The connection's message is the specific one ("UNIQUE constraint failed:
  // ..."); it only belongs to this failure when the codes agree.
  if (db != nullptr && sqlite3_extended_errcode(db) == code) {
    return base::Error(sqlite3_errmsg(db));
  }
  // Either no connection was given or its last error belongs to another call, so the message is
  // only the generic text for the code.
  return base::Error(sqlite3_errstr(code));
}

void Database::Closer::operator()(sqlite3* db) const { sqlite3_close_v2(db); }

Database& Database::operator=(Database&& other) noexcept {
  // The old connection's statements go before the connection itself.
  cache_.clear();
  // Replacing db_ closes the old connection through Closer, after its statements were finalized by
  // the clear above.
  db_ = std::move(other.db_);
  cache_ = std::move(other.cache_);
  return *this;
}

base::Result<Database> Database::open(const std::string& filename, int flags,
                                      int busy_timeout_ms) {
  sqlite3* raw = nullptr;
  const int code = sqlite3_open_v2(filename.c_str(), &raw, flags, nullptr);
  // Even a failed open may hand back a connection that must be closed.
  Database db(raw);
  if (code != SQLITE_OK) return std::unexpected(sqlite_error(raw, code));
  // A null handle with SQLITE_OK means SQLite could not even allocate a connection, reported as
  // out of memory.
  if (raw == nullptr) return std::unexpected(sqlite_error(nullptr, SQLITE_NOMEM));
  if (const int busy = sqlite3_busy_timeout(raw, busy_timeout_ms); busy != SQLITE_OK) {
    return std::unexpected(sqlite_error(raw, busy));
  }
  // With extended codes on, a failing call returns the same code that sqlite3_extended_errcode
  // reports, for example SQLITE_CONSTRAINT_UNIQUE rather than plain SQLITE_CONSTRAINT, so
  // sqlite_error's comparison matches and picks the specific message.
  if (const int ext = sqlite3_extended_result_codes(raw, 1); ext != SQLITE_OK) {
    return std::unexpected(sqlite_error(raw, ext));
  }
  return db;
}

base::Status Database::exec(const char* sql) {
  const int code = sqlite3_exec(db_.get(), sql, nullptr, nullptr, nullptr);
  if (code != SQLITE_OK) return std::unexpected(sqlite_error(db_.get(), code));
  return {};
}

base::Result<Statement> Database::prepare(std::string_view sql) {
  sqlite3_stmt* stmt = nullptr;
  // The length is passed, so `sql` need not be null-terminated.
  const int code = sqlite3_prepare_v2(db_.get(), sql.data(), static_cast<int>(sql.size()),
                                      &stmt, nullptr);
  if (code != SQLITE_OK) {
    sqlite3_finalize(stmt);
    return std::unexpected(sqlite_error(db_.get(), code));
  }
  return Statement(db_.get(), stmt);
}

base::Result<StatementLease> Database::prepare_cached(std::string_view sql) {
  // Looking up a string_view without building a string relies on the transparent std::less<>
  // comparator of cache_.
  auto found = cache_.find(sql);
  if (found == cache_.end()) {
    QZ_TRY(Statement statement, prepare(sql));
    found = cache_.emplace(std::string(sql), CachedStatement{std::move(statement)}).first;
  } else if (found->second.lent) {
    // The cached statement is in use, so this lease gets an uncached statement of its own and
    // cache_ is left unchanged.
    QZ_TRY(Statement statement, prepare(sql));
    return StatementLease(std::move(statement));
  }
  // While the flag is set, a new request for the same text takes the branch above.
  found->second.lent = true;
  return StatementLease(found->second.statement, found->second.lent);
}

base::Status Database::run(std::string_view sql) {
  QZ_TRY(Statement statement, prepare(sql));
  return statement.run();
}

base::Status Database::run_cached(std::string_view sql) {
  QZ_TRY(StatementLease statement, prepare_cached(sql));
  return statement->run();
}

base::Error Database::last_error() const {
  // It passes the connection's own extended code, so the codes always agree and the message is
  // sqlite3_errmsg's.
  return sqlite_error(db_.get(), sqlite3_extended_errcode(db_.get()));
}

int64_t Database::total_changes() const { return sqlite3_total_changes64(db_.get()); }

bool Database::autocommit() const { return sqlite3_get_autocommit(db_.get()) != 0; }

base::Result<int64_t> Database::data_version() {
  QZ_TRY(StatementLease statement, prepare_cached("PRAGMA data_version"));
  QZ_TRY(const bool row, statement->step());
  if (!row) return base::fail("PRAGMA data_version returned no row");
  return statement->column_int64(0);
}

}  // namespace quenzil::store
