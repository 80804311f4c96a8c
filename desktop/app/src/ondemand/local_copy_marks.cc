#include "app/src/ondemand/local_copy_marks.h"

#include <algorithm>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "app/src/ondemand/main_engine.h"
#include "app/src/ondemand/ondemand_log.h"
#include "app/src/state_services/item_index_services.h"
#include "base/log/log.h"
#include "base/rt/mutex.h"

namespace quenzil::app {

struct LocalCopyMarks::Pending {
  struct Mark {
    uint64_t size = 0;
    uint64_t delivered = 0;
    uint64_t accessed_ms = 0;
  };

  explicit Pending(AppState s) : state(std::move(s)) {}

  const AppState state;
  rt::Mutex mutex;
  std::map<std::string, Mark, std::less<>> marks GUARDED_BY(mutex);
  // A task that will write the marks is on the pool (or running).
  bool scheduled GUARDED_BY(mutex) = false;
};

namespace {

using store::HydrationStatus;
using Marks = std::map<std::string, LocalCopyMarks::Pending::Mark, std::less<>>;

// The status updates the marks make of the engine's items as they are now.
std::vector<store::HydrationStatusUpdate> updates_for(const engine::SyncEngine& engine, const Marks& marks) {
  std::vector<store::HydrationStatusUpdate> updates;
  for (const auto& [item_id, mark] : marks) {
    const auto found = engine.state().items.find(item_id);
    if (found == engine.state().items.end() || found->second.deleted) continue;
    const store::LocalItemState& item = found->second;
    uint64_t local = 0;
    switch (item.hydration_status) {
      case HydrationStatus::Placeholder: local = mark.delivered; break;
      // A copy recorded as whole that still needed bytes was not whole
      // (its bytes were given back by the file service, or a pull recorded
      // it before the listing): what it counts goes on from what it had.
      case HydrationStatus::Partial:
      case HydrationStatus::Hydrated: local = item.local_size_bytes + mark.delivered; break;
      default: continue;
    }
    local = std::min(local, mark.size);
    const bool whole = local >= mark.size;
    updates.push_back(store::HydrationStatusUpdate{
        .item_id = item_id,
        .status = whole ? HydrationStatus::Hydrated : HydrationStatus::Partial,
        .local_size_bytes = local,
        .last_accessed_at_ms = mark.accessed_ms,
        .reason = std::string(whole ? "hydrate_complete" : "hydrate_partial"),
    });
  }
  return updates;
}

// Takes the pending marks and writes them through `engine`, which the
// caller holds; then the index says again what the engine says, so that a
// copy the statuses do not let go (pinned, holding an edit) is not offered
// back.
void write_marks(LocalCopyMarks::Pending& pending, engine::SyncEngine& engine) {
  Marks marks;
  {
    rt::MutexLock lock(pending.mutex);
    marks.swap(pending.marks);
    pending.scheduled = false;
  }
  if (marks.empty()) return;
  const std::vector<store::HydrationStatusUpdate> updates = updates_for(engine, marks);
  if (!updates.empty()) {
    if (auto marked = engine.set_hydration_statuses(updates); !marked) {
      QZ_LOG_WARN(kHydrationLogTarget, "could not record {} copy(ies) fetched by reading them: {}", updates.size(),
                  base::format_error_chain(marked.error()));
    }
  }
  for (const auto& [item_id, mark] : marks) {
    const auto found = engine.state().items.find(item_id);
    if (found == engine.state().items.end()) continue;
    const HydrationStatus status = found->second.hydration_status;
    set_local_copy(pending.state, item_id, status == HydrationStatus::Partial || status == HydrationStatus::Hydrated);
  }
}

// Drops the marks: no session runs that could record them.
void drop_marks(LocalCopyMarks::Pending& pending) {
  rt::MutexLock lock(pending.mutex);
  pending.marks.clear();
  pending.scheduled = false;
}

void flush_waiting(LocalCopyMarks::Pending& pending) {
  const auto shared = main_engine(pending.state);
  if (!shared) {
    drop_marks(pending);
    return;
  }
  const auto engine = shared->lock();
  write_marks(pending, *engine);
}

}  // namespace

LocalCopyMarks::LocalCopyMarks(AppState state) : pending_(std::make_shared<Pending>(std::move(state))) {}

LocalCopyMarks::~LocalCopyMarks() {
  const auto shared = main_engine(pending_->state);
  if (!shared) return;
  if (const auto engine = shared->try_lock()) write_marks(*pending_, **engine);
}

void LocalCopyMarks::record(std::string_view item_id, uint64_t size, uint64_t delivered) {
  note(item_id, size, delivered);
  write_soon();
}

void LocalCopyMarks::note(std::string_view item_id, uint64_t size, uint64_t delivered) {
  if (delivered == 0 || size == 0) return;
  set_local_copy(pending_->state, item_id, true);
  rt::MutexLock lock(pending_->mutex);
  Pending::Mark& mark = pending_->marks[std::string(item_id)];
  mark.size = size;
  mark.delivered += delivered;
  mark.accessed_ms = pending_->state.clock->now_ms();
}

void LocalCopyMarks::write_soon() {
  {
    rt::MutexLock lock(pending_->mutex);
    if (pending_->scheduled || pending_->marks.empty()) return;
    pending_->scheduled = true;
  }
  pending_->state.tasks->spawn([pending = pending_] { flush_waiting(*pending); });
}

void LocalCopyMarks::flush() { flush_waiting(*pending_); }

}  // namespace quenzil::app
