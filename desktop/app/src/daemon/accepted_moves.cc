#include "app/src/daemon/accepted_moves.h"

#include <algorithm>
#include <optional>
#include <utility>

#include "app/src/daemon/daemon_log.h"
#include "app/src/daemon/folders_left_empty.h"
#include "app/src/daemon/recorded_bytes.h"
#include "app/src/mirror_uploads/local_file_content.h"
#include "app/src/ondemand/local_copy.h"
#include "app/src/sync_files/conflict_records.h"
#include "app/src/sync_files/data_files.h"
#include "app/src/sync_files/key_paths.h"
#include "base/log/log.h"

namespace quenzil::app {
namespace {

// Whether something (a file, a folder, a link) is at `key` in the folder;
// none when that cannot be told.
std::optional<bool> something_at(base::FileSystem& files, const std::filesystem::path& root, const std::string& key) {
  auto path = checked_local_path_for_key(root, key);
  if (!path) return std::nullopt;
  auto found = files.link_info(*path);
  if (!found) return std::nullopt;
  return found->has_value();
}

// Whether the file at `key` is one the user moved there from another place
// in the folder, in a move the watcher has not handed over yet: the manifest
// still records its bytes (the entry's stamp tells, else its hash) at a
// place where nothing is any more.
bool moved_in_unread(base::FileSystem& files, const std::filesystem::path& root, const SyncManifest& manifest,
                     const std::string& key) {
  auto path = checked_local_path_for_key(root, key);
  if (!path) return false;
  auto found = files.link_info(*path);
  if (!found || !*found || (**found).type != base::FileType::kRegular) return false;
  const base::FileInfo& info = **found;
  const auto left_from = [&](std::string_view other) {
    return other != key && something_at(files, root, std::string(other)) == false;
  };
  bool moved = false;
  manifest.entries.for_each([&](std::string_view other, std::string_view, const ManifestHash&,
                                const std::optional<LocalStamp>& stamp) {
    moved = stamp && stamp->size == info.size && stamp->modified_ns == info.modified_ns &&
            stamp->inode == info.inode && left_from(other);
    return !moved;
  });
  if (moved) return true;
  auto file = open_local_file(files, *path);
  if (!file || !*file) return false;
  auto digest = digest_local_file(**file, *path);
  if (!digest) return false;
  manifest.entries.for_each([&](std::string_view other, std::string_view, const ManifestHash& sha256,
                                const std::optional<LocalStamp>&) {
    moved = same_hash(digest->sha256, sha256) && left_from(other);
    return !moved;
  });
  return moved;
}

// Whether a file the user put at `key` may still be on its way to the
// cycle as a record: the watcher has changes or records on their way and
// the client is not writing that path itself. (The watcher is asked before
// its records: what it hands on meanwhile shows in them.)
bool user_change_coming(const AppState& state, const std::filesystem::path& root, const WatchBacklog* watcher,
                        const std::string& key) {
  if (watcher == nullptr || !(watcher->changes_on_their_way() || watcher->records_left() > 0)) return false;
  auto path = checked_local_path_for_key(root, key);
  return path && !state.write_locked_paths->contains(*path);
}

// Whether the entry at `key` may leave that old path: nothing is there
// any more, or what is there came with another of the moves the server
// took in the pass (a file moved onto the name the moved one left), or with
// a change of the user's not read yet (a move, or a file written there). A
// file brought back to the old path since keeps the entry there.
bool old_path_left(const AppState& state, const std::filesystem::path& root, const SyncManifest& manifest,
                   const std::string& key, const QueuedPaths::Move& move,
                   const std::vector<const QueuedPaths::Move*>& taken, const WatchBacklog* watcher) {
  base::FileSystem& files = *state.fs;
  const std::optional<bool> there = something_at(files, root, key);
  if (there != true) return there.has_value();
  return std::ranges::any_of(taken, [&](const QueuedPaths::Move* other) {
           return other != &move && key_at_or_below(key, other->to);
         }) ||
         moved_in_unread(files, root, manifest, key) || user_change_coming(state, root, watcher, key);
}

// Where what `move` took to `key` is in the folder now: a later move of the
// ones taken (the folder renamed after the file in it) carried it on.
std::string where_now(std::string key, const QueuedPaths::Move& move,
                      const std::vector<const QueuedPaths::Move*>& taken) {
  auto later = std::find(taken.begin(), taken.end(), &move);
  if (later == taken.end()) return key;
  for (++later; later != taken.end(); ++later) {
    const QueuedPaths::Move& other = **later;
    if (!other.from.empty() && key_at_or_below(key, other.from)) key = other.to + key.substr(other.from.size());
  }
  return key;
}

// A file's key before and after a move the server took.
using KeyMoved = std::pair<std::string, std::string>;

// Moves the entries at `from` and below to `to`, adding each key moved to
// `moved_keys`; whether one moved.
bool move_entries(const AppState& state, const std::filesystem::path& root, SyncManifest& manifest,
                  const QueuedPaths::Move& move, const std::vector<const QueuedPaths::Move*>& taken,
                  const EntriesBeforeMoves& before, const WatchBacklog* watcher, std::vector<KeyMoved>& moved_keys) {
  base::FileSystem& files = *state.fs;
  if (move.from.empty() || move.to.empty() || manifest.entries.contains(move.to)) return false;
  std::vector<std::pair<std::string, ManifestEntry>> moving;
  for (const auto& [key, entry] : manifest.entries) {
    if (key_at_or_below(key, move.from)) moving.emplace_back(std::string(key), entry);
  }
  bool moved = false;
  for (const auto& [key, entry] : moving) {
    const std::string to = move.to + key.substr(move.from.size());
    const std::string now_at = where_now(to, move, taken);
    // Gone from where the move took it too: the user deleted or moved it
    // on since, and the record of that, on its way, finds the entry there.
    const bool followed =
        holds_recorded_bytes(files, root, now_at, entry) || something_at(files, root, now_at) == false;
    if (followed && old_path_left(state, root, manifest, key, move, taken, watcher)) {
      manifest.entries.erase(key);
      manifest.entries.insert_or_assign(to, entry.revision_id, entry.sha256, entry.stamp);
      moved_keys.emplace_back(key, to);
      moved = true;
      continue;
    }
    // Another file's upload took the old path in the pass: that entry stays
    // with it, and the moved file has the one the old path had before.
    const auto was = before.find(key);
    if (was == before.end() || was->second.revision_id == entry.revision_id ||
        !holds_recorded_bytes(files, root, now_at, was->second)) {
      continue;
    }
    manifest.entries.insert_or_assign(to, was->second.revision_id, was->second.sha256, was->second.stamp);
    moved_keys.emplace_back(key, to);
    moved = true;
  }
  return moved;
}

// The pending conflicts of the files `followed` took follow them.
void follow_conflicts(const AppState& state, const std::vector<KeyMoved>& followed) {
  if (followed.empty()) return;
  const auto conflicts = state.conflicts->lock();
  bool changed = false;
  for (const auto& [from, to] : followed) changed = follow_conflict_move(*conflicts, from, to) || changed;
  if (!changed) return;
  if (auto saved = save_conflicts(*state.fs, *conflicts, state.data_dir); !saved) {
    QZ_LOG_WARN(kDaemonLogTarget, "recording moves in the conflicts failed: {}",
                base::format_error_chain(saved.error()));
  }
}

}  // namespace

EntriesBeforeMoves entries_before_moves(const AppState& state, const std::vector<QueuedPaths::Move>& moves) {
  EntriesBeforeMoves before;
  if (moves.empty()) return before;
  state.manifest->lock()->entries.for_each([&](std::string_view key, std::string_view revision_id,
                                               const ManifestHash& sha256, const std::optional<LocalStamp>& stamp) {
    const bool moved = std::ranges::any_of(moves, [&](const QueuedPaths::Move& move) {
      return !move.from.empty() && key_at_or_below(key, move.from);
    });
    if (moved) before.emplace(std::string(key), ManifestEntry(std::string(revision_id), sha256, stamp));
    return true;
  });
  return before;
}

void record_accepted_moves(const AppState& state, const std::filesystem::path& sync_root,
                           const std::vector<QueuedPaths::Move>& moves, const EntriesBeforeMoves& before,
                           const std::vector<std::string>& applied, const WatchBacklog* watcher) {
  if (moves.empty() || applied.empty()) return;
  std::vector<KeyMoved> followed;
  {
    auto manifest = state.manifest->lock();
    bool changed = false;
    std::vector<const QueuedPaths::Move*> taken;
    for (const QueuedPaths::Move& move : moves) {
      if (std::find(applied.begin(), applied.end(), move.mutation_id) != applied.end()) taken.push_back(&move);
    }
    for (const QueuedPaths::Move* move : taken) {
      if (move_entries(state, sync_root, *manifest, *move, taken, before, watcher, followed)) {
        QZ_LOG_DEBUG(kDaemonLogTarget, "'{}' is recorded at '{}': the server took its move", move->from, move->to);
        changed = true;
      }
    }
    for (const QueuedPaths::Move* move : taken) {
      if (record_folder_left_empty(*state.fs, sync_root, *manifest, move->from)) changed = true;
    }
    if (!changed) return;
    if (auto saved = save_manifest(*state.fs, *manifest, state.data_dir); !saved) {
      QZ_LOG_WARN(kDaemonLogTarget, "recording moves in the manifest failed: {}",
                  base::format_error_chain(saved.error()));
    }
  }
  follow_conflicts(state, followed);
}

}  // namespace quenzil::app
