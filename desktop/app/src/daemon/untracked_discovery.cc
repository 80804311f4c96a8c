#include "app/src/daemon/untracked_discovery.h"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <algorithm>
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

// The keys of `entries` that the sync state knows: a live item's path, or
// the target path of an upload queued or given up. Asked after the walk,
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
    std::string target = parent->second.path.empty() ? upload->upload.name
                                                     : fmt::format("{}/{}", parent->second.path, upload->upload.name);
    // Spelt as the walk spells keys: a refused name holding "\" is known too.
    std::replace(target.begin(), target.end(), '\\', '/');
    upload_targets.insert(std::move(target));
  };
  for (const auto& record : held->state().pending_mutations) add_target(record.mutation);
  for (const auto& record : held->state().failed_mutations) add_target(record.mutation);
  for (const LocalFileEntry& entry : entries) {
    bool live = upload_targets.contains(entry.key);
    for (const std::string& id : held->items_at_path(entry.key)) {
      const auto item = items.find(id);
      live = live || (item != items.end() && !item->second.deleted);
    }
    if (live) known.insert(entry.key);
  }
  return known;
}

}  // namespace

std::optional<base::FileType> handed_over_kind(base::FileSystem& fs, const fs::path& path) {
  const auto found = fs.link_info(path);
  if (!found || !*found) return std::nullopt;
  const base::FileType type = (*found)->type;
  if (type != base::FileType::kRegular && type != base::FileType::kFolder) return std::nullopt;
  return type;
}

std::optional<FileStamp> regular_file_stamp(base::FileSystem& fs, const fs::path& path) {
  const auto found = fs.link_info(path);
  if (!found || !*found || (*found)->type != base::FileType::kRegular) return std::nullopt;
  return FileStamp{.size = (*found)->size, .has_modified = true, .modified_ns = (*found)->modified_ns};
}

void UntrackedDiscovery::make_empty_folders(const DaemonSession& session, const engine::SharedEngine& engine,
                                            const std::vector<LocalFileEntry>& folders, CycleTally& tally) {
  for (const LocalFileEntry& folder : folders) {
    // One that was here and on the server, and is gone there: the server
    // deleted it, and the mirror pass takes it away.
    if (session.state.manifest->lock()->holds_folder(folder.key)) continue;
    const base::Result<bool> made = make_server_folder(session, engine, folder.path, folder.key);
    if (!made) {
      fail(session, folder.key, folder.path, made.error(), "failed to make discovered local folder {} on the server: {}",
           tally);
      continue;
    }
    took(folder.key);
    if (*made) ++tally.enqueued;
  }
}

void UntrackedDiscovery::forget_vanished(base::FileSystem& files) {
  std::erase_if(failed_keys_, [&](const std::string& key) {
    return !regular_file_stamp(files, local_path_for_key(root_, key));
  });
  std::vector<std::string> gone;
  for (const auto& [key, waiting] : retries_.waiting()) {
    if (!handed_over_kind(files, waiting.path)) gone.push_back(key);
  }
  for (const std::string& key : gone) retries_.forget(key);
}

bool UntrackedDiscovery::take_failure(const DaemonSession& session, const std::string& key, const fs::path& path,
                                      const base::Error& failure) {
  if (is_lasting_hand_over_failure(failure)) {
    retries_.forget(key);
    return failed_keys_.insert(key).second;
  }
  failed_keys_.erase(key);
  return retries_.schedule(key, path, failure, session.config.retry_policy, session.state.clock->now_ms());
}

void UntrackedDiscovery::fail(const DaemonSession& session, const std::string& key, const fs::path& path,
                              const base::Error& failure, fmt::format_string<const std::string&, std::string> warning,
                              CycleTally& tally) {
  tally.error = failure.message();
  if (!take_failure(session, key, path, failure)) return;
  QZ_LOG_WARN(kDaemonLogTarget, warning, key, base::format_error_chain(failure));
  emit_activity(*session.app, session.state, ActivityKind::kSyncError, file_name_of(key),
                placement_error_message(failure.message()), /*is_mine=*/false);
}

void UntrackedDiscovery::took(const std::string& key) {
  failed_keys_.erase(key);
  retries_.forget(key);
}

void UntrackedDiscovery::retry_due(const DaemonSession& session, const engine::SharedEngine& engine,
                                   CycleTally& tally) {
  root_ = session.auth.sync_root;
  for (const auto& [key, path] : retries_.due(session.state.clock->now_ms())) {
    const std::optional<base::FileType> kind = handed_over_kind(*session.state.fs, path);
    if (!kind) {
      retries_.forget(key);
      continue;
    }
    const base::Result<bool> queued = *kind == base::FileType::kFolder ? make_server_folder(session, engine, path, key)
                                                                       : hand_over_local_file(session, engine, path, key);
    if (!queued) {
      fail(session, key, path, queued.error(), "failed to enqueue local file {}: {}", tally);
      continue;
    }
    took(key);
    if (*queued) {
      ++tally.enqueued;
      unchanged_.erase(key);
    }
  }
}

void UntrackedDiscovery::discover(const DaemonSession& session, const engine::SharedEngine& engine,
                                  bool owner_mismatch, CycleTally& tally) {
  root_ = session.auth.sync_root;
  std::vector<LocalFileEntry> candidates;
  if (!owner_mismatch) {
    // The walk passes over what the item index or an earlier failure
    // accounts for; the sync state is asked about the rest afterwards.
    const KnownKeyTest indexed_or_failed = [&](const std::string& key) {
      return failed_keys_.contains(key) || retries_.waits(key) || lookup_item_by_path(session.state, key).has_value();
    };
    std::vector<LocalFileEntry> empty_folders;
    visit_local_files(
        *session.state.fs, root_, indexed_or_failed, {},
        [&](LocalFileEntry& entry) {
          if (entry.state == LocalFileState::kUnknown) candidates.push_back(std::move(entry));
        },
        [&](LocalFileEntry& folder) {
          if (folder.state == LocalFileState::kUnknown) empty_folders.push_back(std::move(folder));
        });
    auto known = keys_known_to_engine(session, engine, candidates);
    auto known_folders = keys_known_to_engine(session, engine, empty_folders);
    if (!known || !known_folders) {
      const base::Error& error = !known ? known.error() : known_folders.error();
      QZ_LOG_WARN(kDaemonLogTarget, "local file discovery skipped: {}", base::format_error_chain(error));
      return;
    }
    std::erase_if(candidates, [&](const LocalFileEntry& entry) { return known->contains(entry.key); });
    std::erase_if(empty_folders, [&](const LocalFileEntry& entry) { return known_folders->contains(entry.key); });
    make_empty_folders(session, engine, empty_folders, tally);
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
      fail(session, entry.key, entry.path, queued.error(), "failed to enqueue discovered local file {}: {}", tally);
      continue;
    }
    took(entry.key);
    if (*queued) {
      ++tally.enqueued;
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
