/*
 * Brings the local on-demand sync root in line with the engine's item states, through the Windows
 * cloud-files provider when one is running. OnDemandPass reads the items in chunks and sorts each
 * one. Deleted items are removed as placeholders and their tombstones collected. Live files whose
 * placeholders are missing are collected as status marks, and their parent folders are queued for
 * listing. After the loop, `run` saves the marks, forgets the tombstones, lists the queued folders
 * again, and only then reads the engine a second time. On that second read it refreshes each
 * placeholder whose revision differs from the one remembered in the shared `placeholder_revisions`
 * map. The shared `reported_refresh_problems` set keeps each item's refresh warning to one per
 * episode.
 */
#include "app/src/apply/on_demand_pass.h"

#include <optional>
#include <set>
#include <unordered_map>
#include <utility>

#include "app/src/apply/apply_log.h"
#include "app/src/apply/item_chunks.h"
#include "app/src/index/indexed_item.h"
#include "app/src/mirror_uploads/local_change_handling.h"
#include "app/src/sync_files/key_paths.h"
#include "app/src/state_services/item_index_services.h"
#include "app/src/ondemand/provider_start.h"
#include "base/log/log.h"
#include "base/trailing_slashes.h"
#include "sync-client-windows-cfapi/src/names.h"
#include "sync-client-windows-cfapi/src/provider.h"
#include "sync-client/src/store/hydration_history.h"

namespace quenzil::app {
namespace {

namespace fs = std::filesystem;
using store::HydrationStatus;

// The folder listed again when an entry of it vanished: the item's path
// without its outer "/", cut before its last "/"; "" (the root) at the top.
std::string parent_key(std::string_view path) {
  // Example: "/a/b/c.txt" skips one leading slash to "a/b/c.txt", and its last "/" gives "a/b".
  // "top.txt" has no slash and gives "". A path made only of slashes also gives "".
  const size_t first = path.find_first_not_of('/');
  if (first == std::string_view::npos) return "";
  path = base::without_trailing_slashes(path.substr(first));
  const size_t slash = path.rfind('/');
  return slash == std::string_view::npos ? "" : std::string(path.substr(0, slash));
}

// Used both for files found without their placeholder and for unpinned files whose placeholder was
// just refreshed. Both end up recorded with no local bytes.
store::HydrationStatusUpdate as_placeholder(const std::string& item_id) {
  return store::HydrationStatusUpdate{.item_id = item_id,
                                      .status = HydrationStatus::Placeholder,
                                      .local_size_bytes = 0,
                                      .last_accessed_at_ms = std::nullopt,
                                      .reason = "evict"};
}

// The numbered keys of the items whose paths collide, from the engine's map
// as it is now.
std::unordered_map<std::string, std::string> colliding_keys(const AppState& state,
                                                            const engine::SharedEngine& engine) {
  // The engine lock lives only for this call. The collision map is therefore a snapshot taken when
  // the pass is built.
  const auto held = engine.lock();
  return disambiguate_item_paths(state, held->state().items);
}

class OnDemandPass {
 public:
  OnDemandPass(const AppState& state, const engine::SharedEngine& engine, fs::path root)
      : state_(state), engine_(engine), root_(std::move(root)), overrides_(colliding_keys(state, engine)) {}

  // The steps after the loop only act on what the loop collected. The refresh comes last so it
  // reads the engine after the folders were listed again.
  void run() {
    ItemChunks chunks(engine_);
    // An empty chunk ends the walk.
    for (auto chunk = chunks.next(); !chunk.empty(); chunk = chunks.next()) {
      for (const store::LocalItemState& item : chunk) {
        if (item.path.empty()) continue;
        if (item.deleted) {
          apply_tombstone(item);
        } else if (!is_folder_revision(item.revision_id)) {
          apply_live_file(item);
        }
      }
    }
    record_placeholders();
    clear_tombstones();
    reenumerate();
    refresh_placeholders();
    // Pinned files without a placeholder are neither marked nor refreshed here; they are only
    // counted for this message.
    if (pinned_waiting_ > 0) {
      QZ_LOG_DEBUG(kApplyLogTarget, "on-demand: {} pinned item(s) wait for their placeholders (Windows)", pinned_waiting_);
    }
  }

 private:
  // The item's key (numbered when its path collides with another's), as
  // the file service knows it, and its placeholder's full path.
  std::string sanitized_key(const store::LocalItemState& item) const {
    // `overrides_` maps an item id to its numbered path. Items without an entry use their own
    // path.
    const auto renamed = overrides_.find(item.item_id);
    return cfapi::sanitize_relative_path(renamed == overrides_.end() ? item.path.view()
                                                                      : std::string_view(renamed->second));
  }
  fs::path placeholder_path(const std::string& key) const { return local_path_for_key(root_, key); }

  // Asked of the running provider's service, which answers from what it
  // holds: a look through the mount would have the provider list the
  // folder, and a file in a folder not listed yet gets its placeholder, at
  // the index's revision, when it is.
  bool exists(const fs::path& path) const {
    // `held` stays empty when `with_provider` does not run the lambda, and only then is the file
    // system asked.
    std::optional<bool> held;
    state_.cfapi_provider_slot->with_provider(
        [&](const cfapi::CfApiProvider& provider) { held = provider.placeholders().exists(path.string()); });
    if (held) return *held;
    auto found = state_.fs->link_info(path);
    // A path that cannot be looked at is not taken for missing.
    return !found || found->has_value();
  }

  void apply_tombstone(const store::LocalItemState& item) {
    // A folder tombstone, or one whose path a live item now uses, is forgotten without touching
    // the disk. Removing the placeholder at that path would hit the live item.
    if (is_folder_revision(item.revision_id) || live_item_at_path(engine_, item.path)) {
      tombstones_.push_back(item.item_id);
      return;
    }
    const std::string key = sanitized_key(item);
    const fs::path path = placeholder_path(key);
    // The outer optional is empty when no provider ran. The inner result carries the provider's
    // failure.
    std::optional<base::Result<cfapi::PlaceholderRemoval>> removal;
    state_.cfapi_provider_slot->with_provider([&](const cfapi::CfApiProvider& provider) {
      removal = provider.placeholders().remove_deleted_placeholder(path.string(), key);
    });
    if (!removal) {
      // Without the provider nothing tells a placeholder from a local edit.
      if (!exists(path)) tombstones_.push_back(item.item_id);
      return;
    }
    // On failure the tombstone is kept, so the removal is retried on the next pass.
    if (!*removal) {
      QZ_LOG_WARN(kApplyLogTarget, "on-demand: removing deleted {}: {}", item.path,
                  base::format_error_chain(removal->error()));
      return;
    }
    // Only an actual removal queues the parent folder and counts toward `removed_`. A kept local
    // edit is reported as a conflict and left on disk.
    switch (**removal) {
      case cfapi::PlaceholderRemoval::Removed:
        QZ_LOG_INFO(kApplyLogTarget, "removed local file: {}", path.string());
        ++removed_;
        folders_.insert(parent_key(item.path));
        break;
      case cfapi::PlaceholderRemoval::KeptLocalEdit:
        QZ_LOG_WARN(kApplyLogTarget, "{} was deleted on the server while it has local edits; keeping it as a local file",
                    item.path);
        record_sync_activity(state_, ActivityKind::kConflictDetected, item.path);
        break;
      case cfapi::PlaceholderRemoval::Missing:
      case cfapi::PlaceholderRemoval::KeptFolder: break;
    }
    // Every outcome that reached the switch forgets the tombstone, including a kept local edit, so
    // its conflict is reported once.
    tombstones_.push_back(item.item_id);
  }

  void apply_live_file(const store::LocalItemState& item) {
    // Example: a hydrated file whose placeholder is gone gets its folder queued and is marked as a
    // placeholder. A file already recorded as a zero-byte placeholder and still present adds
    // nothing.
    const bool there = exists(placeholder_path(sanitized_key(item)));
    if (item.hydration_status == HydrationStatus::Pinned && !there) {
      ++pinned_waiting_;
      return;
    }
    if (store::holds_local_content(item.hydration_status) && there) return;
    if (!there) folders_.insert(parent_key(item.path));
    // Recorded as it is already: nothing to save.
    if (item.hydration_status == HydrationStatus::Placeholder && item.local_size_bytes == 0) return;
    marks_.push_back(as_placeholder(item.item_id));
  }

  void record_placeholders() {
    if (marks_.empty()) return;
    // If saving fails the marks are dropped. The next pass finds the same files and builds them
    // again.
    if (auto marked = engine_.lock()->set_hydration_statuses(marks_); !marked) {
      QZ_LOG_WARN(kApplyLogTarget, "on-demand: mark_placeholder of {} item(s): {}", marks_.size(),
                  base::format_error_chain(marked.error()));
      return;
    }
    QZ_LOG_DEBUG(kApplyLogTarget, "on-demand: {} item(s) recorded as placeholders", marks_.size());
  }

  void clear_tombstones() {
    if (removed_ > 0) QZ_LOG_INFO(kApplyLogTarget, "on-demand: removed {} file(s) deleted on the server", removed_);
    if (tombstones_.empty()) return;
    // Only the ids collected in this pass are forgotten. A failure leaves them all for the next
    // pass.
    if (auto cleared = engine_.lock()->forget_items(tombstones_); !cleared) {
      QZ_LOG_WARN(kApplyLogTarget, "on-demand: could not clear {} tombstone(s): {}", tombstones_.size(),
                  base::format_error_chain(cleared.error()));
    }
  }

  void reenumerate() {
    if (folders_.empty()) return;
    QZ_LOG_DEBUG(kApplyLogTarget, "on-demand: re-enumerating {} folder(s)", folders_.size());
    // The set has already merged and sorted the folders. Two files removed from "a/b" list that
    // folder once.
    const std::vector<std::string> folders(folders_.begin(), folders_.end());
    reenumerate_paths(state_, folders);
  }

  // The updates of the live files whose revision differs from the one the
  // state remembers, with whether each is pinned. The engine is read again
  // (after the folders were listed again), a chunk at a time; the
  // remembered revisions are held for each chunk, never with the engine.
  void collect_updates(std::vector<PlaceholderUpdate>& updates, std::vector<bool>& pinned) const {
    ItemChunks chunks(engine_);
    for (auto chunk = chunks.next(); !chunk.empty(); chunk = chunks.next()) {
      const auto known = state_.placeholder_revisions->lock();
      for (const store::LocalItemState& item : chunk) {
        if (item.deleted || item.path.empty() || is_folder_revision(item.revision_id)) continue;
        const auto seen = known->find(item.item_id);
        // An item with no remembered revision always gets an update, as does one whose revision
        // moved on.
        if (seen != known->end() && seen->second == item.revision_id) continue;
        const std::string key = sanitized_key(item);
        // The name is the key's last segment: "a/b/c.txt" gives "c.txt", and a key without "/" is
        // used whole.
        const size_t slash = key.rfind('/');
        cfapi::PlaceholderEntry entry{.item_id = item.item_id,
                                      .name = cfapi::sanitize_file_name(
                                          slash == std::string::npos ? key : key.substr(slash + 1)),
                                      .remote_path = "/" + item.path,
                                      .identity = item.revision_id,
                                      .size = item.size_bytes,
                                      .modified_ms = item.updated_at_ms,
                                      .created_ms = item.updated_at_ms,
                                      .is_dir = false};
        // `updates` and `pinned` grow together, so the same index refers to the same item in both.
        updates.push_back({placeholder_path(key).string(), key, std::move(entry)});
        pinned.push_back(item.hydration_status == HydrationStatus::Pinned);
      }
    }
  }

  void refresh_placeholders() {
    std::vector<PlaceholderUpdate> updates;
    std::vector<bool> pinned;
    collect_updates(updates, pinned);
    if (updates.empty()) return;
    // Left empty when no provider runs, in which case none of the revisions are remembered.
    std::optional<std::vector<PlaceholderUpdateOutcome>> outcomes;
    state_.cfapi_provider_slot->with_provider([&](const cfapi::CfApiProvider& provider) {
      outcomes = apply_placeholder_updates_blocking(provider.placeholders(), updates);
    });
    if (!outcomes) {
      // They come up again on the pass that finds the provider running.
      QZ_LOG_DEBUG(kApplyLogTarget, "on-demand: no provider runs; {} placeholder update(s) wait", updates.size());
      return;
    }
    uint64_t refreshed = 0;
    std::vector<store::HydrationStatusUpdate> evicted;
    for (size_t i = 0; i < updates.size(); ++i) {
      // The item's id, revision and path ("/" and the path) as the update
      // carries them.
      const cfapi::PlaceholderEntry& item = updates[i].entry;
      // Drops the "/" that `collect_updates` put in front of the path.
      const std::string_view path = std::string_view(item.remote_path).substr(1);
      const PlaceholderUpdateOutcome& outcome = (*outcomes)[i];
      // A failure keeps the old remembered revision, so the update is built again on every pass
      // until it succeeds.
      if (const auto* failure = std::get_if<std::string>(&outcome)) {
        if (first_report(item.item_id)) {
          QZ_LOG_WARN(kApplyLogTarget, "could not update {} to the server's new version yet (retrying): {}", path,
                      *failure);
        }
        continue;
      }
      const auto* refresh = std::get_if<cfapi::PlaceholderRefresh>(&outcome);
      // A skip leaves the revision unremembered as well, so the local copy is checked again on
      // later passes.
      if (refresh && *refresh == cfapi::PlaceholderRefresh::Skipped) {
        if (first_report(item.item_id)) {
          QZ_LOG_WARN(kApplyLogTarget,
                      "{} changed on the server while it has local edits not yet uploaded; keeping the local copy",
                      path);
          record_sync_activity(state_, ActivityKind::kConflictDetected, path);
        }
        continue;
      }
      // Only unpinned refreshed files are recorded as placeholders again. Pinned ones keep their
      // status.
      if (refresh && *refresh == cfapi::PlaceholderRefresh::Updated) {
        ++refreshed;
        QZ_LOG_INFO(kApplyLogTarget, "{} changed on the server; placeholder now at {}", path, item.identity);
        if (!pinned[i]) evicted.push_back(as_placeholder(item.item_id));
      }
      // Other outcomes, such as a missing placeholder, reach this point too. Remembering the
      // revision stops later passes from building the update. Clearing the reported problem lets a
      // future failure be shown again.
      state_.placeholder_revisions->lock()->insert_or_assign(item.item_id, item.identity);
      state_.reported_refresh_problems->lock()->erase(item.item_id);
    }
    if (!evicted.empty()) {
      // A failure here is only logged at debug level. The refreshed placeholders stay as they are.
      if (auto marked = engine_.lock()->set_hydration_statuses(evicted); !marked) {
        QZ_LOG_DEBUG(kApplyLogTarget, "mark_placeholder of {} item(s): {}", evicted.size(),
                     base::format_error_chain(marked.error()));
      }
    }
    if (refreshed > 0) {
      QZ_LOG_INFO(kApplyLogTarget, "on-demand: refreshed {} placeholder(s) to newer server revisions", refreshed);
    }
  }

  // Whether a problem of this item is news: it is shown once per episode.
  bool first_report(const std::string& item_id) {
    // `insert` reports whether the id was new. Success erases the id, which starts a new episode.
    return state_.reported_refresh_problems->lock()->insert(item_id).second;
  }

  const AppState& state_;
  const engine::SharedEngine& engine_;
  const fs::path root_;
  // Item id to numbered path, fixed for the whole pass.
  const std::unordered_map<std::string, std::string> overrides_;
  std::set<std::string> folders_;  // to list again, sorted
  // Ids forgotten in the engine by `clear_tombstones`.
  std::vector<std::string> tombstones_;
  std::vector<store::HydrationStatusUpdate> marks_;
  // Counts only placeholders actually removed, for the summary line.
  uint64_t removed_ = 0;
  uint64_t pinned_waiting_ = 0;
};

}  // namespace

std::vector<PlaceholderUpdateOutcome> apply_placeholder_updates_blocking(const cfapi::Placeholders& placeholders,
                                                                         std::span<const PlaceholderUpdate> updates) {
  std::vector<PlaceholderUpdateOutcome> outcomes;
  outcomes.reserve(updates.size());
  for (const PlaceholderUpdate& update : updates) {
    // A missing placeholder is reported without trying a refresh. Outcomes keep the order of
    // `updates`, one per update.
    if (!placeholders.exists(update.path)) {
      outcomes.emplace_back(PlaceholderMissing{});
      continue;
    }
    auto refreshed = placeholders.refresh_placeholder(update.path, update.relative, update.entry);
    if (refreshed) {
      outcomes.emplace_back(*refreshed);
    } else {
      // A failed refresh becomes its formatted error text, the string outcome that
      // `refresh_placeholders` warns about.
      outcomes.emplace_back(base::format_error_chain(refreshed.error()));
    }
  }
  return outcomes;
}

void apply_on_demand_changes(const AppState& state, const engine::SharedEngine& engine, const fs::path& sync_root) {
  // The pass object lives only for this call, so its counters and lists start empty each time.
  OnDemandPass(state, engine, sync_root).run();
}

}  // namespace quenzil::app
