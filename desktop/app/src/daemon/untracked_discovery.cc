#include "app/src/daemon/untracked_discovery.h"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <unordered_set>
#include <utility>
#include <variant>
#include <vector>

#include "app/src/activity/activity_event.h"
#include "app/src/daemon/daemon_log.h"
#include "app/src/sync_files/key_paths.h"
#include "app/src/state_services/item_index_services.h"
#include "app/src/notifications/activity_notifications.h"
#include "app/src/ondemand/placement_rules.h"
#include "app/src/watcher/local_scan.h"
#include "base/log/log.h"

namespace quenzil::app {

namespace {

namespace fs = std::filesystem;

// The keys of `entries` that the sync state knows: a live item's path, the
// target path of an upload queued or given up, or a path at or below where
// a queued or given-up move takes its item. Asked after the walk,
// for its few finds, so that no copy of every known path is made.
base::Result<std::unordered_set<std::string>> keys_known_to_engine(const DaemonSession& session,
                                                                   const engine::SharedEngine& engine,
                                                                   const std::vector<LocalFileEntry>& entries) {
  std::unordered_set<std::string> known;
  if (entries.empty()) return known;
  QZ_TRY(auto held, engine.lock(session.stop_token()));
  const auto& items = held->state().items;
  std::unordered_set<std::string> upload_targets;
  const auto add_target = [&](const store::PendingMutation& mutation) {
    const auto* upload = std::get_if<store::QueuedUpload>(&mutation);
    if (upload == nullptr) return;
    const auto parent = items.find(upload->upload.parent_item_id);
    if (parent == items.end()) return;
    upload_targets.insert(parent->second.path.empty() ? upload->upload.name
                                                      : fmt::format("{}/{}", parent->second.path, upload->upload.name));
  };
  // Where queued (or given-up) moves take their items: a file there, or
  // below a folder moved there, is the moved item, not a new file.
  std::vector<std::string> move_targets;
  const auto add_move = [&](const store::PendingMutation& mutation) {
    const auto* move = std::get_if<store::MoveRequest>(&mutation);
    if (move == nullptr) return;
    const auto parent = items.find(move->new_parent_item_id);
    if (parent == items.end()) return;
    move_targets.push_back(parent->second.path.empty() ? move->new_name
                                                       : fmt::format("{}/{}", parent->second.path, move->new_name));
  };
  for (const auto& record : held->state().pending_mutations) {
    add_target(record.mutation);
    add_move(record.mutation);
  }
  for (const auto& record : held->state().failed_mutations) {
    add_target(record.mutation);
    add_move(record.mutation);
  }
  for (const LocalFileEntry& entry : entries) {
    bool live = upload_targets.contains(entry.key);
    for (const std::string& target : move_targets) {
      live = live || entry.key == target ||
             (entry.key.size() > target.size() && entry.key.starts_with(target) && entry.key[target.size()] == '/');
    }
    for (const std::string& id : held->items_at_path(entry.key)) {
      const auto item = items.find(id);
      live = live || (item != items.end() && !item->second.deleted);
    }
    if (live) known.insert(entry.key);
  }
  return known;
}

}  // namespace

std::optional<FileStamp> regular_file_stamp(base::FileSystem& fs, const fs::path& path) {
  const auto found = fs.link_info(path);
  if (!found || !*found || (*found)->type != base::FileType::kRegular) return std::nullopt;
  return FileStamp{.size = (*found)->size, .has_modified = true, .modified_ns = (*found)->modified_ns};
}

void UntrackedDiscovery::forget_vanished(base::FileSystem& files) {
  std::erase_if(failed_keys_, [&](const std::string& key) {
    return !regular_file_stamp(files, local_path_for_key(root_, key));
  });
}

void UntrackedDiscovery::discover(const DaemonSession& session, const engine::SharedEngine& engine,
                                  bool owner_mismatch, CycleTally& tally) {
  root_ = session.auth.sync_root;
  std::vector<LocalFileEntry> candidates;
  if (!owner_mismatch) {
    // The walk passes over what the item index or an earlier failure
    // accounts for; the sync state is asked about the rest afterwards.
    const KnownKeyTest indexed_or_failed = [&](const std::string& key) {
      return failed_keys_.contains(key) || lookup_item_by_path(session.state, key).has_value();
    };
    visit_local_files(*session.state.fs, root_, indexed_or_failed, {}, [&](LocalFileEntry& entry) {
      if (entry.state == LocalFileState::kUnknown) candidates.push_back(std::move(entry));
    });
    auto known = keys_known_to_engine(session, engine, candidates);
    if (!known) {
      QZ_LOG_WARN(kDaemonLogTarget, "local file discovery skipped: {}", base::format_error_chain(known.error()));
      return;
    }
    std::erase_if(candidates, [&](const LocalFileEntry& entry) { return known->contains(entry.key); });
  }
  std::erase_if(unchanged_, [&](const auto& pair) { return !regular_file_stamp(*session.state.fs, local_path_for_key(root_, pair.first)); });

  // Only regular files go on: links and special files are never handed over.
  std::vector<std::pair<LocalFileEntry, FileStamp>> pairs;
  for (LocalFileEntry& entry : candidates) {
    const std::optional<FileStamp> stamp = regular_file_stamp(*session.state.fs, entry.path);
    if (!stamp) continue;
    const auto seen = unchanged_.find(entry.key);
    if (seen != unchanged_.end() && seen->second == *stamp) continue;
    pairs.emplace_back(std::move(entry), *stamp);
  }
  if (pairs.empty()) return;
  std::vector<std::string_view> keys;
  for (const auto& [entry, stamp] : pairs) keys.push_back(entry.key);
  QZ_LOG_INFO(kDaemonLogTarget, "discovered {} local file(s) missing from sync state; enqueueing upload(s): {}",
              pairs.size(), fmt::join(keys, ", "));

  for (const auto& [entry, stamp] : pairs) {
    const base::Result<bool> queued = hand_over_local_file(session, engine, entry.path, entry.key);
    if (!queued) {
      tally.error = queued.error().message();
      if (failed_keys_.insert(entry.key).second) {
        QZ_LOG_WARN(kDaemonLogTarget, "failed to enqueue discovered local file {}: {}", entry.key,
                    base::format_error_chain(queued.error()));
        emit_activity(*session.app, session.state, ActivityKind::kSyncError, file_name_of(entry.key),
                      placement_error_message(queued.error().message()), /*is_mine=*/false);
      }
      continue;
    }
    if (*queued) {
      ++tally.enqueued;
      failed_keys_.erase(entry.key);
      unchanged_.erase(entry.key);
      continue;
    }
    // A file that cannot be opened now is looked at again next cycle.
    if (!session.state.fs->open_for_reading(entry.path, base::Links::kRefuse)) continue;
    QZ_LOG_DEBUG(kDaemonLogTarget, "discovered {} needs no upload; skipping until it changes", entry.key);
    unchanged_[entry.key] = stamp;
  }
}

}  // namespace quenzil::app
