/*
 * Wraps one prepared SQLite statement and converts every SQLite result code into a base error. A
 * caller binds parameters, then either calls step and reads columns for each row, or calls run,
 * which steps to completion, discards rows and resets. After a reset the statement can run again
 * with the same bindings, which stay until clear_bindings. Column readers check the storage class
 * first and fail with a message naming the column, its actual class and the expected one, instead
 * of letting SQLite convert the value.
 */
#include "sync-client/src/store/statement.h"

#include <sqlite3.h>

#include <fmt/format.h>

#include "sync-client/src/store/database.h"

namespace quenzil::store {
namespace {

// Names a storage class for error messages; any code besides the four listed, including
// SQLITE_NULL, reads as "null".
std::string_view storage_class_name(int type) {
  switch (type) {
    case SQLITE_INTEGER: return "integer";
    case SQLITE_FLOAT: return "real";
    case SQLITE_TEXT: return "text";
    case SQLITE_BLOB: return "blob";
    default: return "null";
  }
}

}  // namespace

// Serves as the deleter for the owned statement handle, so finalization happens when the Statement
// is destroyed.
void Statement::Finalizer::operator()(sqlite3_stmt* stmt) const { sqlite3_finalize(stmt); }

// Errors are built from the connection, so messages use that connection's error state.
base::Status Statement::check_bind(int code) const {
  if (code != SQLITE_OK) return std::unexpected(sqlite_error(db_, code));
  return {};
}

base::Status Statement::bind(int index, int64_t value) {
  return check_bind(sqlite3_bind_int64(stmt_.get(), index, value));
}

base::Status Statement::bind(int index, std::string_view value) {
  // SQLITE_TRANSIENT makes SQLite copy the bytes, so the view only has to live for this call.
  return check_bind(sqlite3_bind_text64(stmt_.get(), index, value.data(), value.size(),
                                        SQLITE_TRANSIENT, SQLITE_UTF8));
}

base::Status Statement::bind_blob(int index, std::string_view value) {
  // A null pointer would bind NULL: empty bytes are a blob of length 0.
  if (value.empty()) return check_bind(sqlite3_bind_zeroblob(stmt_.get(), index, 0));
  // Bytes are copied for the same reason as in the text bind.
  return check_bind(sqlite3_bind_blob64(stmt_.get(), index, value.data(), value.size(), SQLITE_TRANSIENT));
}

base::Status Statement::bind_null(int index) {
  return check_bind(sqlite3_bind_null(stmt_.get(), index));
}

base::Status Statement::bind(int index, const std::optional<int64_t>& value) {
  return value ? bind(index, *value) : bind_null(index);
}

base::Status Statement::bind(int index, const std::optional<std::string>& value) {
  return value ? bind(index, std::string_view(*value)) : bind_null(index);
}

base::Result<bool> Statement::step() {
  const int code = sqlite3_step(stmt_.get());
  if (code == SQLITE_ROW) return true;
  if (code == SQLITE_DONE) return false;
  return std::unexpected(sqlite_error(db_, code));
}

base::Status Statement::run() {
  for (;;) {
    // Rows produced before SQLITE_DONE are ignored.
    QZ_TRY(const bool row, step());
    if (!row) break;
  }
  reset();
  return {};
}

// Resetting rewinds the statement but keeps its bindings.
void Statement::reset() { sqlite3_reset(stmt_.get()); }

void Statement::clear_bindings() { sqlite3_clear_bindings(stmt_.get()); }

int Statement::column_count() const { return sqlite3_column_count(stmt_.get()); }

int Statement::column_type(int column) const {
  return sqlite3_column_type(stmt_.get(), column);
}

bool Statement::is_null(int column) const { return column_type(column) == SQLITE_NULL; }

base::Error Statement::wrong_type(int column, std::string_view wanted) const {
  const char* name = sqlite3_column_name(stmt_.get(), column);
  return base::Error(fmt::format("column {} ({}) holds {}, expected {}", column,
                                 name != nullptr ? name : "?",
                                 storage_class_name(column_type(column)), wanted));
}

base::Result<int64_t> Statement::column_int64(int column) const {
  // No conversion happens: text "5" in this column is an error, not 5.
  if (column_type(column) != SQLITE_INTEGER) return std::unexpected(wrong_type(column, "integer"));
  return sqlite3_column_int64(stmt_.get(), column);
}

base::Result<std::optional<int64_t>> Statement::column_optional_int64(int column) const {
  // NULL gives an empty optional, while any other non-integer class still fails.
  if (is_null(column)) return std::optional<int64_t>();
  QZ_TRY(const int64_t value, column_int64(column));
  return std::optional<int64_t>(value);
}

base::Result<std::string> Statement::column_text(int column) const {
  if (column_type(column) != SQLITE_TEXT) return std::unexpected(wrong_type(column, "text"));
  // The text pointer is fetched before the byte count, and the byte count gives the length, so
  // embedded NUL bytes survive.
  const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(stmt_.get(), column));
  const int size = sqlite3_column_bytes(stmt_.get(), column);
  return std::string(text, static_cast<size_t>(size));
}

base::Result<std::string> Statement::column_blob(int column) const {
  if (column_type(column) != SQLITE_BLOB) return std::unexpected(wrong_type(column, "blob"));
  const void* data = sqlite3_column_blob(stmt_.get(), column);
  const int size = sqlite3_column_bytes(stmt_.get(), column);
  // A zero-length blob can come back as a null pointer, so it becomes an empty string.
  if (data == nullptr || size <= 0) return std::string();
  return std::string(static_cast<const char*>(data), static_cast<size_t>(size));
}

base::Result<std::optional<std::string>> Statement::column_optional_text(int column) const {
  if (is_null(column)) return std::optional<std::string>();
  QZ_TRY(std::string value, column_text(column));
  return std::optional<std::string>(std::move(value));
}

}  // namespace quenzil::store
