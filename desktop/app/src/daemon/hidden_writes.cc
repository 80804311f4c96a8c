#include "app/src/daemon/hidden_writes.h"

#include <algorithm>
#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "app/src/daemon/daemon_log.h"
#include "app/src/sync_files/key_paths.h"
#include "app/src/sync_files/placed_files.h"
#include "base/log/log.h"

namespace quenzil::app {
namespace {

// `key` where the renames after it took it: a rename of it or of a folder
// above it moves it along.
std::string key_after_renames(std::string key, std::span<const LocalChange> later) {
  for (const LocalChange& record : later) {
    const auto* rename = std::get_if<LocalChange::Renamed>(&record.change);
    if (rename == nullptr || rename->from.empty()) continue;
    if (key == rename->from) {
      key = rename->to;
    } else if (key.size() > rename->from.size() && key.starts_with(rename->from) && key[rename->from.size()] == '/') {
      key = rename->to + key.substr(rename->from.size());
    }
  }
  return key;
}

// Whether one of `records` is a rename from `key` itself.
bool renamed_in(std::span<const LocalChange> records, std::string_view key) {
  return std::ranges::any_of(records, [&](const LocalChange& record) {
    const auto* rename = std::get_if<LocalChange::Renamed>(&record.change);
    return rename != nullptr && rename->from == key;
  });
}

// The files the watcher reported as new, by the inode each has now, where
// the renames after its record took it: a file the pass placed that the
// user renamed while its old name was hidden is one of them (the watcher
// drops the old name, and so reports the new one as a new file).
class ReportedFiles {
 public:
  ReportedFiles(const DaemonSession& session, std::span<const LocalChange> records) {
    for (size_t i = 0; i < records.size(); ++i) {
      const auto* change = std::get_if<LocalChange::Changed>(&records[i].change);
      if (change == nullptr) continue;
      const std::string now_key = key_after_renames(change->key, records.subspan(i + 1));
      auto now = session.state.fs->link_info(local_path_for_key(session.auth.sync_root, now_key));
      if (!now || !*now || (*now)->type != base::FileType::kRegular || (*now)->inode == 0) continue;
      by_inode_.emplace((*now)->inode, Reported{i, left_file(**now)});
    }
  }

  struct Reported {
    size_t index = 0;
    LeftFile now;
  };

  // The report of the file the pass left as `left`, once: a second file
  // cannot have been renamed there too.
  std::optional<Reported> take(const LeftFile& left) {
    if (left.inode == 0 || left.type != base::FileType::kRegular) return std::nullopt;
    auto found = by_inode_.find(left.inode);
    if (found == by_inode_.end()) return std::nullopt;
    Reported reported = found->second;
    by_inode_.erase(found);
    return reported;
  }

 private:
  std::unordered_map<uint64_t, Reported> by_inode_;
};

}  // namespace

bool add_changes_made_while_hidden(const DaemonSession& session, std::vector<LocalChange>& records,
                                   const WatchBacklog* watcher) {
  const PlacedFiles placed = std::exchange(*session.state.placed_by_pass->lock(), PlacedFiles());
  // The watcher's own records, before those added here.
  const size_t reported_here = records.size();
  std::optional<ReportedFiles> reported;
  // Renames found, by the index of the new-file report each stands for.
  std::unordered_map<size_t, std::pair<LocalChange, bool>> renames;
  // Files gone with no report of a new name for them.
  std::vector<std::pair<std::string, LeftFile>> gone;
  placed.for_each([&](std::string_view key_view, const LeftFile& left) {
    std::string key(key_view);
    std::filesystem::path path = local_path_for_key(session.auth.sync_root, key);
    auto now = session.state.fs->link_info(path);
    if (!now) return;
    if (!*now) {
      // Renamed once the watcher saw its name again, or before the pass
      // hid it: the watcher's own record of that rename tells all of it.
      if (renamed_in(std::span<const LocalChange>(records).first(reported_here), key)) return;
      if (!reported) reported.emplace(session, std::span<const LocalChange>(records).first(reported_here));
      if (auto found = reported->take(left)) {
        const auto& change = std::get<LocalChange::Changed>(records[found->index].change);
        QZ_LOG_DEBUG(kDaemonLogTarget, "'{}' was renamed to '{}' while the pass hid it", key, change.key);
        renames.emplace(found->index,
                        std::pair{LocalChange{LocalChange::Renamed{std::move(key), change.key, change.path}},
                                  found->now == left});
        return;
      }
      gone.emplace_back(std::move(key), left);
      return;
    }
    // Written or replaced since: its size, write time or inode moved.
    if (left_file(**now) == left) return;
    QZ_LOG_DEBUG(kDaemonLogTarget, "'{}' was written while the pass hid it", key);
    records.push_back(LocalChange{LocalChange::Changed{std::move(path), std::move(key)}});
  });
  // A file gone while the watcher still has changes on their way (asked
  // after the looks above) may have been renamed once its path showed
  // again: that rename's record is still to come, and a delete sent now
  // would take the item from under it. The file waits for the next cycle.
  const bool records_coming =
      !gone.empty() && watcher != nullptr && (watcher->changes_on_their_way() || watcher->records_left() > 0);
  for (auto& [key, left] : gone) {
    if (records_coming) {
      QZ_LOG_DEBUG(kDaemonLogTarget, "'{}' is gone; the watcher's records are looked at first", key);
      session.state.placed_by_pass->lock()->record(key, left);
      continue;
    }
    QZ_LOG_DEBUG(kDaemonLogTarget, "'{}' was removed while the pass hid it", key);
    std::filesystem::path path = local_path_for_key(session.auth.sync_root, key);
    records.push_back(LocalChange{LocalChange::Removed{std::move(path), std::move(key)}});
  }
  if (renames.empty()) return records_coming;
  // Each rename takes the place of the new file's report, ahead of what
  // the user did after it (a move of the folder the file is in, say); the
  // report stays behind it when the file was also written.
  std::vector<LocalChange> merged;
  merged.reserve(records.size() + renames.size());
  for (size_t i = 0; i < records.size(); ++i) {
    auto found = renames.find(i);
    if (found == renames.end()) {
      merged.push_back(std::move(records[i]));
      continue;
    }
    merged.push_back(std::move(found->second.first));
    if (!found->second.second) merged.push_back(std::move(records[i]));
  }
  records = std::move(merged);
  return records_coming;
}

}  // namespace quenzil::app
