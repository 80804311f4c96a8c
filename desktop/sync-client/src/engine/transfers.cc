/*
 * Keeps a locked map of running transfers and the handles that own its entries. begin_transfer
 * inserts an entry and wraps its id in a TransferHandle. The handle forwards done-byte updates and
 * removes the entry when ended, moved over or destroyed. Every registry method takes the mutex for
 * one map operation only.
 */
#include "sync-client/src/engine/transfers.h"

#include <utility>

namespace quenzil::engine {

std::map<uint64_t, TransferProgress> Transfers::snapshot() const {
  rt::MutexLock lock(mutex_);
  return entries_;
}

std::optional<TransferProgress> Transfers::find(uint64_t id) const {
  rt::MutexLock lock(mutex_);
  auto it = entries_.find(id);
  if (it == entries_.end()) return std::nullopt;
  return it->second;
}

void Transfers::set_done_bytes(uint64_t id, uint64_t done_bytes) {
  rt::MutexLock lock(mutex_);
  auto it = entries_.find(id);
  if (it != entries_.end()) it->second.done_bytes = done_bytes;
}

uint64_t Transfers::insert(TransferProgress progress) {
  rt::MutexLock lock(mutex_);
  // The counter only grows, so an id is never handed out twice by one registry, even after its
  // entry is removed.
  const uint64_t id = next_id_++;
  entries_.emplace(id, std::move(progress));
  return id;
}

void Transfers::remove(uint64_t id) {
  rt::MutexLock lock(mutex_);
  entries_.erase(id);
}

// A moved-from shared_ptr is empty, so the source handle's later end() or destructor returns early
// and leaves the entry alone.
TransferHandle::TransferHandle(TransferHandle&& other) noexcept
    : transfers_(std::move(other.transfers_)), id_(other.id_) {}

TransferHandle& TransferHandle::operator=(TransferHandle&& other) noexcept {
  if (this != &other) {
    // The entry this handle held is removed before it takes over the other's; without this the old
    // entry would stay listed with no owner.
    end();
    transfers_ = std::move(other.transfers_);
    id_ = other.id_;
  }
  return *this;
}

TransferHandle::~TransferHandle() { end(); }

void TransferHandle::set_done_bytes(uint64_t done_bytes) const {
  if (transfers_) transfers_->set_done_bytes(id_, done_bytes);
}

// Clearing transfers_ after the removal is what makes a second end(), and the destructor, do
// nothing.
void TransferHandle::end() {
  if (!transfers_) return;
  transfers_->remove(id_);
  transfers_.reset();
}

TransferHandle begin_transfer(std::shared_ptr<Transfers> transfers, std::string name,
                              uint64_t total_bytes, TransferDirection direction,
                              std::optional<std::string> detail) {
  const uint64_t id = transfers->insert(TransferProgress{
      .name = std::move(name),
      .detail = std::move(detail),
      .done_bytes = 0,
      .total_bytes = total_bytes,
      .direction = direction,
  });
  // The entry exists before the handle does, so set_done_bytes on the new handle always finds it.
  return TransferHandle(std::move(transfers), id);
}

}  // namespace quenzil::engine
