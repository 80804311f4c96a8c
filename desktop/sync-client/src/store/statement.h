// One prepared SQLite statement, owned: numbered parameters, stepping, and
// typed column reads that refuse a value of the wrong storage class instead
// of converting it. Made by Database::prepare.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"

struct sqlite3;
struct sqlite3_stmt;

namespace quenzil::store {

class Statement {
 public:
  Statement(Statement&&) noexcept = default;
  Statement& operator=(Statement&&) noexcept = default;
  ~Statement() = default;

  // Parameters are numbered from 1 (?1, ?2, ...). Texts are copied.
  base::Status bind(int index, int64_t value);
  base::Status bind(int index, std::string_view value);
  base::Status bind(int index, const std::string& value) { return bind(index, std::string_view(value)); }
  base::Status bind_null(int index);
  // Binds `value` as a blob (bytes, not text).
  base::Status bind_blob(int index, std::string_view value);
  base::Status bind(int index, const std::optional<int64_t>& value);
  base::Status bind(int index, const std::optional<std::string>& value);

  // Advances: true when a row is ready, false when the statement is done.
  base::Result<bool> step();
  // Steps to completion, for statements whose rows (if any) are not wanted.
  base::Status run();
  // Makes the statement ready to run again; bindings are kept.
  void reset();
  // Sets every parameter back to null.
  void clear_bindings();

  // Reads of the current row, column numbers from 0. Each refuses a value of
  // another storage class (and a null where a value is required).
  bool is_null(int column) const;
  base::Result<int64_t> column_int64(int column) const;
  base::Result<std::optional<int64_t>> column_optional_int64(int column) const;
  base::Result<std::string> column_text(int column) const;
  base::Result<std::optional<std::string>> column_optional_text(int column) const;
  // The bytes of a blob column (an empty blob reads as SQLite's zero-length value).
  base::Result<std::string> column_blob(int column) const;
  // Columns in each row of the statement's result.
  int column_count() const;
  // sqlite3_column_type of the current row (SQLITE_INTEGER, SQLITE_TEXT, ...).
  int column_type(int column) const;

 private:
  friend class Database;
  struct Finalizer {
    void operator()(sqlite3_stmt* stmt) const;
  };
  Statement(sqlite3* db, sqlite3_stmt* stmt) : db_(db), stmt_(stmt) {}
  base::Status check_bind(int code) const;
  base::Error wrong_type(int column, std::string_view wanted) const;

  sqlite3* db_;
  std::unique_ptr<sqlite3_stmt, Finalizer> stmt_;
};

}  // namespace quenzil::store
