// The engine's lock and shared handle: whoever uses an engine from more than
// one place holds a SharedEngine and locks it for the whole of one
// operation, across its server calls and saves. Copies are further handles
// to the same engine; the engine goes with the last one. A caller that must
// not wait for ever locks with a cancellation token: its wait gives up when
// the token ends, and a server call it makes while holding the engine is
// cancelled then.
#pragma once

#include <memory>
#include <mutex>
#include <optional>
#include <utility>

#include "base/error.h"
#include "base/rt/cancel.h"
#include "base/rt/cancellable_mutex.h"
#include "base/rt/thread_annotations.h"
#include "sync-client/src/engine/sync_engine.h"

namespace quenzil::engine {

// Leaves the token in the engine's client for as long as the guard holds
// the engine, and takes it out before the engine is unlocked.
class ArmedCallToken {
 public:
  ArmedCallToken() = default;
  explicit ArmedCallToken(protocol::SyncServiceClient* client) : client_(client) {}
  ArmedCallToken(ArmedCallToken&& other) noexcept : client_(std::exchange(other.client_, nullptr)) {}
  ArmedCallToken& operator=(ArmedCallToken&&) = delete;
  ~ArmedCallToken() {
    if (client_ != nullptr) client_->set_cancel_token({});
  }

 private:
  protocol::SyncServiceClient* client_ = nullptr;
};

class SharedEngine {
  struct Shared {
    explicit Shared(SyncEngine e) : engine(std::move(e)) {}
    rt::CancellableMutex mutex;
    SyncEngine engine GUARDED_BY(mutex);
  };

 public:
  // Exclusive access to the engine while it lives; it keeps the engine
  // alive too, so it may outlast the handle it came from. The guard holds
  // the lock from its making to its end, which the analysis cannot follow
  // into a value that leaves the function that locked: these two and the
  // lock functions below are where it takes that on trust. Functions handed
  // a SyncEngine& get it from a guard, so they run under the lock.
  class Guard {
   public:
    SyncEngine& operator*() const NO_THREAD_SAFETY_ANALYSIS { return shared_->engine; }
    SyncEngine* operator->() const NO_THREAD_SAFETY_ANALYSIS { return &shared_->engine; }

   private:
    friend class SharedEngine;
    Guard(std::shared_ptr<Shared> shared, std::unique_lock<rt::CancellableMutex> lock)
        : shared_(std::move(shared)), lock_(std::move(lock)) {}
    Guard(std::shared_ptr<Shared> shared, std::unique_lock<rt::CancellableMutex> lock,
          ArmedCallToken armed)
        : shared_(std::move(shared)), lock_(std::move(lock)), armed_(std::move(armed)) {}
    // Declared in this order: disarmed, then unlocked, then released.
    std::shared_ptr<Shared> shared_;
    std::unique_lock<rt::CancellableMutex> lock_;
    ArmedCallToken armed_;
  };

  explicit SharedEngine(SyncEngine engine)
      : shared_(std::make_shared<Shared>(std::move(engine))) {}

  // Waits until no one else holds the engine. The main engine and the read
  // engine are separate handles and never wait for each other.
  Guard lock() const {
    return Guard(shared_, std::unique_lock<rt::CancellableMutex>(shared_->mutex));
  }

  // As lock(), but gives up with the token's error ("waiting for the sync
  // engine timed out after N ms" or "... was cancelled") when `cancel` ends
  // first. While the guard lives, every server call the engine makes is
  // cancelled when `cancel` ends (a passed deadline reads as status
  // DeadlineExceeded).
  base::Result<Guard> lock(const rt::CancelToken& cancel) const NO_THREAD_SAFETY_ANALYSIS {
    if (!shared_->mutex.lock(cancel)) {
      return std::unexpected(cancel.error("waiting for the sync engine"));
    }
    std::unique_lock<rt::CancellableMutex> lock(shared_->mutex, std::adopt_lock);
    shared_->engine.client().set_cancel_token(cancel);
    return Guard(shared_, std::move(lock), ArmedCallToken(&shared_->engine.client()));
  }

  // As lock(), but gives nothing when another holder has it now.
  std::optional<Guard> try_lock() const {
    std::unique_lock<rt::CancellableMutex> lock(shared_->mutex, std::try_to_lock);
    if (!lock.owns_lock()) return std::nullopt;
    return Guard(shared_, std::move(lock));
  }

  // Whether both are handles to the same engine.
  bool operator==(const SharedEngine&) const = default;

 private:
  std::shared_ptr<Shared> shared_;
};

}  // namespace quenzil::engine
