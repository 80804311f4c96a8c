#include "app/src/apply/mirror_batch.h"

#include <algorithm>
#include <optional>
#include <utility>

#include "app/src/apply/apply_log.h"
#include "app/src/state_services/session_files.h"
#include "base/log/log.h"
#include "sync-client/src/store/hydration_history.h"

namespace quenzil::app {
namespace {

}  // namespace

bool mirror_batch_due(size_t files, uint64_t elapsed_ms, size_t manifest_entries, uint64_t last_flush_ms) {
  const size_t most_files = std::clamp(manifest_entries / 4, kMirrorBatchFiles, kMirrorBatchMostFiles);
  const uint64_t longest_ms = std::max({kMirrorBatchMs, uint64_t{manifest_entries / 50},
                                        kMirrorBatchWorkShare * last_flush_ms});
  return files >= most_files || elapsed_ms >= longest_ms;
}

PlacedFile::PlacedFile(std::string_view item_id, std::string_view key, std::string_view revision_id,
                       ManifestHash sha256, uint64_t size)
    : key_at_(static_cast<uint32_t>(item_id.size())),
      revision_at_(static_cast<uint32_t>(item_id.size() + key.size())),
      sha256_(std::move(sha256)), size_(size) {
  texts_.reserve(revision_at_ + revision_id.size());
  texts_.append(item_id).append(key).append(revision_id);
}

MirrorBatch::MirrorBatch(AppState state, engine::SharedEngine engine, std::filesystem::path root,
                         uint64_t generation)
    : state_(state), engine_(std::move(engine)), root_(std::move(root)), generation_(generation),
      window_(std::make_unique<OwnWriteWindow>(std::move(state))) {
  manifest_entries_ = state_.manifest->lock()->entries.size();
}

MirrorBatch::~MirrorBatch() {
  flush();
  for (ClosingWindow& closing : closing_) closing.window->close_at(closing.deadline);
}

void MirrorBatch::hide(const std::filesystem::path& path) {
  if (placed_.empty() && tombstones_.empty() && !manifest_dirty_) started_ms_ = state_.clock->steady_ms();
  window_->add(path);
}

void MirrorBatch::add_placed(PlacedFile file, bool written) {
  if (placed_.empty() && tombstones_.empty() && !manifest_dirty_) started_ms_ = state_.clock->steady_ms();
  needs_sync_ = needs_sync_ || written;
  placed_.push_back(std::move(file));
}

void MirrorBatch::forget(const std::string& key) {
  state_.manifest->lock()->forget(key);
  manifest_dirty_ = true;
}

void MirrorBatch::record_folder(const std::string& key, const std::string& revision_id) {
  state_.manifest->lock()->record_folder(key, revision_id);
  manifest_dirty_ = true;
}

void MirrorBatch::clear_tombstone(std::string item_id) { tombstones_.push_back(std::move(item_id)); }

void MirrorBatch::release_quiet_windows() {
  // A window the watcher may still read events of stays, and so do the
  // later ones.
  while (!closing_.empty() && closing_.front().window->close_if_due(closing_.front().deadline)) {
    closing_.pop_front();
  }
}

void MirrorBatch::flush_when_due() {
  release_quiet_windows();
  if (placed_.empty() && tombstones_.empty() && !manifest_dirty_) return;
  if (mirror_batch_due(placed_.size() + tombstones_.size(), state_.clock->steady_ms() - started_ms_,
                       manifest_entries_, last_flush_ms_)) {
    flush();
  }
}

void MirrorBatch::record(const std::deque<PlacedFile>& placed) {
  {
    const auto manifest = state_.manifest->lock();
    for (const PlacedFile& file : placed) manifest->record(file.key(), file.revision_id(), file.sha256());
    manifest_entries_ = manifest->entries.size();
    if (auto saved = save_manifest(state_, *manifest); !saved) {
      QZ_LOG_WARN(kApplyLogTarget, "failed to save manifest: {}", base::format_error_chain(saved.error()));
    }
  }
  std::vector<store::HydrationStatusUpdate> updates;
  updates.reserve(placed.size());
  const uint64_t now = state_.clock->now_ms();
  for (const PlacedFile& file : placed) {
    updates.push_back(store::HydrationStatusUpdate{.item_id = std::string(file.item_id()),
                                                   .status = store::HydrationStatus::Hydrated,
                                                   .local_size_bytes = file.size(),
                                                   .last_accessed_at_ms = now,
                                                   .reason = "hydrate_complete"});
  }
  auto engine = engine_.lock();
  if (!updates.empty()) {
    if (auto marked = engine->set_hydration_statuses(updates); !marked) {
      QZ_LOG_WARN(kApplyLogTarget, "mark_hydrated of {} file(s): {}", updates.size(), base::format_error_chain(marked.error()));
    }
  }
  if (!tombstones_.empty()) {
    if (auto cleared = engine->forget_items(tombstones_); !cleared) {
      QZ_LOG_WARN(kApplyLogTarget, "could not clear {} tombstone(s): {}", tombstones_.size(),
                  base::format_error_chain(cleared.error()));
    }
  }
}

bool MirrorBatch::still_ours() const {
  if (state_.session_generation->load() == generation_) return true;
  // After a sign-out or a switch of account the manifest and the engine are
  // another session's (the reset let this one's engine go first): nothing
  // of this one may be recorded there. A session that only ended (the
  // client stops) still records what it put in the folder: those files are
  // there, and recorded at their older revisions, an edit the user makes
  // of one before the next run would go up as a conflict with the very
  // revision it was made on.
  const std::optional<engine::SharedEngine> held = state_.engine->get();
  return held && *held == engine_;
}

void MirrorBatch::flush() {
  const uint64_t flush_started_ms = state_.clock->steady_ms();
  std::deque<PlacedFile> placed = std::move(placed_);
  placed_.clear();
  const bool ours = still_ours();
  if (ours && needs_sync_) {
    if (auto synced = state_.fs->sync_file_system(root_); !synced) {
      // Not durable, so not recorded: the next pass finds the files and
      // compares them with the server's before it records them.
      QZ_LOG_WARN(kApplyLogTarget, "could not flush the sync folder: {}", base::format_error_chain(synced.error()));
      placed.clear();
    }
  }
  if (ours && (!placed.empty() || manifest_dirty_ || !tombstones_.empty())) record(placed);
  if (ours && conflicts_dirty_) {
    const auto conflicts = state_.conflicts->lock();
    if (auto saved = save_conflicts(state_, *conflicts); !saved) {
      QZ_LOG_WARN("quenzil_tauri_lib::conflict", "failed to persist conflict store: {}",
                  base::format_error_chain(saved.error()));
    }
  }
  if (ours && !placed.empty()) {
    const auto reported = state_.reported_download_failures->lock();
    for (const PlacedFile& file : placed) reported->erase(std::string(file.key()));
  }
  tombstones_.clear();
  last_flush_ms_ = state_.clock->steady_ms() - flush_started_ms;
  QZ_LOG_DEBUG(kApplyLogTarget, "mirror batch of {} file(s) recorded in {} ms", placed.size(), last_flush_ms_);
  needs_sync_ = false;
  manifest_dirty_ = false;
  conflicts_dirty_ = false;
  // The watcher's late events about this batch's writes keep being dropped
  // while the next batch goes on.
  if (!window_->empty()) {
    closing_.push_back({state_.clock->deadline_after(kOwnWriteQuietMs), std::move(window_)});
    window_ = std::make_unique<OwnWriteWindow>(state_);
  }
  release_quiet_windows();
}

}  // namespace quenzil::app
