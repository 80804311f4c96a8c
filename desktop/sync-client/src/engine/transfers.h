// The running transfers: one entry per upload or download in progress, with
// its name and how far it got, for showing to the user. One registry is
// shared (behind a shared pointer); `upload_with_progress` registers its
// upload here and updates the done bytes from the chunk stream, while a
// reader on another thread lists the entries.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "base/rt/mutex.h"

namespace quenzil::engine {

enum class TransferDirection : uint8_t { Upload = 0, Download = 1 };

struct TransferProgress {
  std::string name;                   // the file name to show
  std::optional<std::string> detail;  // the caller's optional second text, kept as given
  uint64_t done_bytes = 0;
  uint64_t total_bytes = 0;
  TransferDirection direction = TransferDirection::Upload;
  bool operator==(const TransferProgress&) const = default;
};

// The map of running transfers, by id. Its lock is taken only for one
// insertion, update, removal or read at a time, never across a wait, so a
// reader and a transfer never hold each other up.
class TransferHandle;

class Transfers {
 public:
  // A copy of every running transfer, by id.
  std::map<uint64_t, TransferProgress> snapshot() const;
  // A copy of one entry; none when it has ended.
  std::optional<TransferProgress> find(uint64_t id) const;
  // Sets the done bytes of a running transfer; nothing once it has ended.
  void set_done_bytes(uint64_t id, uint64_t done_bytes);

 private:
  friend class TransferHandle;
  friend TransferHandle begin_transfer(std::shared_ptr<Transfers> transfers, std::string name,
                                       uint64_t total_bytes, TransferDirection direction,
                                       std::optional<std::string> detail);
  // Ids start at 0 and grow by one per transfer of this registry.
  uint64_t insert(TransferProgress progress);
  void remove(uint64_t id);

  mutable rt::Mutex mutex_;
  uint64_t next_id_ GUARDED_BY(mutex_) = 0;
  std::map<uint64_t, TransferProgress> entries_ GUARDED_BY(mutex_);
};

// One registered transfer. It ends (its entry is removed) when the handle
// is dropped or end() is called, so an entry never outlives the operation
// that made it, however that operation ends. Move-only.
class TransferHandle {
 public:
  TransferHandle(TransferHandle&& other) noexcept;
  TransferHandle& operator=(TransferHandle&& other) noexcept;
  TransferHandle(const TransferHandle&) = delete;
  TransferHandle& operator=(const TransferHandle&) = delete;
  ~TransferHandle();

  uint64_t id() const { return id_; }
  // Sets this transfer's done bytes (nothing once it has ended).
  void set_done_bytes(uint64_t done_bytes) const;
  // Removes the entry now; later calls, and the destructor, do nothing.
  void end();

 private:
  friend TransferHandle begin_transfer(std::shared_ptr<Transfers> transfers, std::string name,
                                       uint64_t total_bytes, TransferDirection direction,
                                       std::optional<std::string> detail);
  TransferHandle(std::shared_ptr<Transfers> transfers, uint64_t id)
      : transfers_(std::move(transfers)), id_(id) {}

  std::shared_ptr<Transfers> transfers_;  // null once ended
  uint64_t id_ = 0;
};

// Registers a transfer with 0 done bytes under the registry's next id.
// Cannot fail. `transfers` must not be null.
TransferHandle begin_transfer(std::shared_ptr<Transfers> transfers, std::string name,
                              uint64_t total_bytes, TransferDirection direction,
                              std::optional<std::string> detail = std::nullopt);

// Removes the handle's entry; an entry that is gone already is passed over.
inline void end_transfer(TransferHandle& handle) { handle.end(); }

}  // namespace quenzil::engine
