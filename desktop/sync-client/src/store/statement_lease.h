// A statement lent by its connection's cache (Database::prepare_cached) for
// one use. Hot paths such as the snapshot save run the same few statements on
// every call; compiling them once per connection saves the parse each time.
#pragma once

#include <optional>

#include "sync-client/src/store/statement.h"

namespace quenzil::store {

class StatementLease {
 public:
  StatementLease(StatementLease&& other) noexcept;
  StatementLease& operator=(StatementLease&&) = delete;
  StatementLease(const StatementLease&) = delete;
  // Resets the statement and clears its bindings, so a half-stepped query
  // keeps no read open on the file and the next use starts from nothing.
  ~StatementLease();

  Statement& operator*() { return *statement_; }
  Statement* operator->() { return statement_; }

 private:
  friend class Database;
  // A cached statement; `*lent` is true until the lease ends.
  StatementLease(Statement& cached, bool& lent) : statement_(&cached), lent_(&lent) {}
  // A statement of the lease's own, for a text whose cached one is lent out.
  explicit StatementLease(Statement own);

  std::optional<Statement> own_;
  Statement* statement_;  // null once moved from
  bool* lent_ = nullptr;
};

}  // namespace quenzil::store
