// The engine's lock and shared handle: whoever uses an engine from more than
// one place holds a SharedEngine and locks it for the whole of one
// operation, across its server calls and saves. Copies are further handles
// to the same engine; the engine goes with the last one.
#pragma once

#include <memory>
#include <mutex>
#include <optional>
#include <utility>

#include "engine/sync_engine.h"

namespace quenzil::engine {

class SharedEngine {
  struct Shared {
    explicit Shared(SyncEngine e) : engine(std::move(e)) {}
    std::mutex mutex;
    SyncEngine engine;
  };

 public:
  // Exclusive access to the engine while it lives; it keeps the engine
  // alive too, so it may outlast the handle it came from.
  class Guard {
   public:
    SyncEngine& operator*() const { return shared_->engine; }
    SyncEngine* operator->() const { return &shared_->engine; }

   private:
    friend class SharedEngine;
    Guard(std::shared_ptr<Shared> shared, std::unique_lock<std::mutex> lock)
        : shared_(std::move(shared)), lock_(std::move(lock)) {}
    std::shared_ptr<Shared> shared_;  // declared first: unlocked before released
    std::unique_lock<std::mutex> lock_;
  };

  explicit SharedEngine(SyncEngine engine)
      : shared_(std::make_shared<Shared>(std::move(engine))) {}

  // Waits until no one else holds the engine. The main engine and the read
  // engine are separate handles and never wait for each other.
  Guard lock() const {
    return Guard(shared_, std::unique_lock<std::mutex>(shared_->mutex));
  }

  // As lock(), but gives nothing when another holder has it now.
  std::optional<Guard> try_lock() const {
    std::unique_lock<std::mutex> lock(shared_->mutex, std::try_to_lock);
    if (!lock.owns_lock()) return std::nullopt;
    return Guard(shared_, std::move(lock));
  }

 private:
  std::shared_ptr<Shared> shared_;
};

}  // namespace quenzil::engine
