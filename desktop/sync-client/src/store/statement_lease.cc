/*
 * Ends each lease by resetting and clearing its statement, then marking a cached one free for the
 * next lease.
 */
#include "sync-client/src/store/statement_lease.h"

#include <utility>

namespace quenzil::store {

StatementLease::StatementLease(Statement own) : own_(std::move(own)), statement_(&*own_) {}

StatementLease::StatementLease(StatementLease&& other) noexcept
    : own_(std::move(other.own_)),
      statement_(own_ ? &*own_ : other.statement_),
      lent_(other.lent_) {
  other.own_.reset();
  other.statement_ = nullptr;
  other.lent_ = nullptr;
}

StatementLease::~StatementLease() {
  if (statement_ == nullptr) return;
  statement_->reset();
  statement_->clear_bindings();
  if (lent_ != nullptr) *lent_ = false;
}

}  // namespace quenzil::store
