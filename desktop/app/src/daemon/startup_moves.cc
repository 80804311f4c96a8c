/*
 * Finds synced files that vanished from their path and turned up, byte for byte, at a path nothing
 * tracks, and turns them into rename records. MoveFinder::run hashes the untracked regular files
 * and matches each one to at most one gone file with the same SHA-256, preferring the candidate
 * whose key ends the same way. From these file moves, folder_moves works out which whole folders
 * were renamed. The result lists folder moves first, then each file move that no folder move
 * already explains.
 */
#include "app/src/daemon/startup_moves.h"

#include <algorithm>
#include <cctype>
#include <map>
#include <optional>
#include <utility>

#include "app/src/daemon/daemon_log.h"
#include "app/src/mirror_uploads/local_file_content.h"
#include "app/src/mirror_uploads/queued_paths.h"
#include "app/src/sync_files/key_paths.h"
#include "app/src/watcher/local_scan.h"
#include "base/log/log.h"

namespace quenzil::app {
namespace {

namespace fs = std::filesystem;

// The SHA-256 of an empty file: no evidence of where it came from.
constexpr std::string_view kEmptySha256 = "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855";

// Hashes are compared in lower case, so a digest and a manifest hash match whatever their case.
std::string lower(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
  return text;
}

struct FoundFile {
  std::string key;
  std::string sha256;  // lower case
};

struct FileMove {
  // The gone file's local key; `to` is the found file's key.
  std::string from;  // local key
  std::string to;
  std::string synced;  // the manifest's key
};

struct FolderMove {
  std::string from;
  std::string to;
};

// `path` where the folder moves take it, in their order.
std::string through(const std::vector<FolderMove>& moves, std::string path) {
  for (const FolderMove& move : moves) {
    if (key_at_or_below(path, move.from)) path = move.to + path.substr(move.from.size());
  }
  return path;
}

class MoveFinder {
 public:
  MoveFinder(const DaemonSession& session, const engine::SharedEngine& engine)
      : session_(session), engine_(engine), files_(*session.state.fs), root_(session.auth.sync_root) {}

  MovesWhileStopped run(const std::vector<GoneFile>& gone, const std::set<std::string>& tracked) {
    MovesWhileStopped out;
    std::vector<FoundFile> found = untracked_files(tracked);
    if (found.empty()) return out;
    // A multimap, because identical copies give several gone files the same hash.
    std::multimap<std::string, size_t> gone_by_hash;
    for (size_t i = 0; i < gone.size(); ++i) {
      const std::string hash = lower(gone[i].sha256.text());
      if (hash != kEmptySha256) gone_by_hash.emplace(hash, i);
    }
    std::vector<FileMove> moves;
    // Marks gone files already claimed, so no two found files take the same one. Found files come
    // in key order, so an earlier key wins a contested match.
    std::vector<bool> taken(gone.size(), false);
    for (const FoundFile& file : found) {
      const auto [first, last] = gone_by_hash.equal_range(file.sha256);
      const std::vector<std::string_view> to_parts = key_names(file.key);
      std::optional<size_t> best;
      size_t best_tail = 0;
      for (auto it = first; it != last; ++it) {
        if (taken[it->second]) continue;
        const size_t tail = shared_key_tail(key_names(gone[it->second].local_key), to_parts);
        // On a tie the strict > keeps the first candidate in multimap order, which is the earliest
        // in `gone`.
        if (!best || tail > best_tail) {
          best = it->second;
          best_tail = tail;
        }
      }
      // A found file with no unclaimed match is left out of the result.
      if (!best) continue;
      taken[*best] = true;
      out.moved_keys.insert(gone[*best].key);
      out.found_at.emplace(file.key, gone[*best].key);
      moves.push_back(FileMove{gone[*best].local_key, file.key, gone[*best].key});
    }
    if (moves.empty()) return out;
    const std::vector<FolderMove> folders = folder_moves(moves);
    for (const FolderMove& move : folders) {
      QZ_LOG_INFO(kDaemonLogTarget, "'{}' was moved to '{}' while Quenzil was not running", move.from, move.to);
      out.records.push_back(record(move.from, move.to));
    }
    for (const FileMove& move : moves) {
      const std::string from = through(folders, move.from);
      // The folder move already carries the file here, as with folder a -> c and file a/x -> c/x,
      // so a separate record would repeat it.
      if (from == move.to) continue;
      QZ_LOG_INFO(kDaemonLogTarget, "'{}' was moved to '{}' while Quenzil was not running", move.from, move.to);
      // Found by the manifest's record: the move goes from where this
      // client synced the file, whatever the server did to its folders.
      LocalChange change = record(from, move.to);
      // Cannot throw: record always builds a Renamed.
      std::get<LocalChange::Renamed>(change.change).synced_key = move.synced;
      out.records.push_back(std::move(change));
    }
    return out;
  }

 private:
  LocalChange record(const std::string& from, const std::string& to) const {
    return LocalChange{LocalChange::Renamed{.from = from, .to = to, .to_path = local_path_for_key(root_, to)}};
  }

  bool is_folder(const std::string& key) const {
    auto found = files_.link_info(local_path_for_key(root_, key));
    // True only when the lookup succeeded, found an entry, and that entry is a folder.
    return found && *found && (*found)->type == base::FileType::kFolder;
  }

  bool exists(const std::string& key) const {
    auto found = files_.link_info(local_path_for_key(root_, key));
    // A failed lookup counts as present, so folder_moves claims no move away from a path it could
    // not check.
    return !found || found->has_value();
  }

  // The regular files nothing tracks, with their hashes, in key order.
  std::vector<FoundFile> untracked_files(const std::set<std::string>& tracked) {
    std::vector<LocalFileEntry> entries;
    visit_local_files(
        files_, root_, [&](const std::string& key) { return tracked.contains(key); }, {},
        [&](LocalFileEntry& entry) {
          // Only entries in the kUnknown state are kept: the walk skips tracked keys, so these are
          // the untracked files.
          if (entry.state == LocalFileState::kUnknown) entries.push_back(std::move(entry));
        });
    if (entries.empty()) return {};
    {
      // The lock is held once, only to drop keys where a queued item lives. If the lock cannot be
      // had, nothing is returned.
      auto held = engine_.lock(session_.stop_token());
      if (!held) return {};
      const QueuedPaths queued(**held);
      std::erase_if(entries, [&](const LocalFileEntry& entry) { return queued.live_item_at(entry.key).has_value(); });
    }
    std::vector<FoundFile> out;
    for (const LocalFileEntry& entry : entries) {
      // On cancellation the result is empty rather than partial, so no partial matching is acted
      // on.
      if (session_.stop_token().is_cancelled()) return {};
      auto file = open_local_file(files_, entry.path);
      if (!file || !*file) continue;
      auto digest = digest_local_file(**file, entry.path);
      if (!digest) continue;
      out.push_back(FoundFile{entry.key, lower(digest->sha256)});
    }
    std::sort(out.begin(), out.end(), [](const FoundFile& a, const FoundFile& b) { return a.key < b.key; });
    return out;
  }

  // The folder moves the file moves add up to: a folder gone from the
  // folder whose files went under the same names to one folder that the
  // server does not have. Outermost first, each from where the ones before
  // it take it.
  std::vector<FolderMove> folder_moves(const std::vector<FileMove>& moves) {
    std::map<std::string, std::optional<std::string>> wanted;  // from -> to; none: to several places
    for (const FileMove& move : moves) {
      const std::vector<std::string_view> from = key_names(move.from);
      const std::vector<std::string_view> to = key_names(move.to);
      // A space stays where it is: a folder move keeps two names at least.
      if (from.size() < 3 || to.size() < 3) continue;
      const size_t tail = std::min({shared_key_tail(from, to), from.size() - 2, to.size() - 2});
      if (tail == 0) continue;
      const std::string folder = joined_key_names(from, from.size() - tail);
      const std::string target = joined_key_names(to, to.size() - tail);
      const auto [entry, added] = wanted.try_emplace(folder, target);
      // If the same folder's files point to different targets, the folder is marked as having no
      // single target and is dropped below.
      if (!added && entry->second != target) entry->second.reset();
    }
    std::vector<std::pair<std::string, std::string>> ordered;
    for (auto& [from, to] : wanted) {
      if (to) ordered.emplace_back(from, *to);
    }
    // Sorting by depth puts outer folders first. The stable sort keeps the map's key order among
    // folders of equal depth.
    std::stable_sort(ordered.begin(), ordered.end(), [](const auto& a, const auto& b) {
      return std::count(a.first.begin(), a.first.end(), '/') < std::count(b.first.begin(), b.first.end(), '/');
    });
    std::vector<FolderMove> out;
    for (const auto& [original, to] : ordered) {
      const std::string from = through(out, original);
      // Skipped when the move does nothing, when the target lies inside the source, when the
      // source still exists, or when the target is not a folder.
      if (from == to || key_at_or_below(to, from) || exists(from) || !is_folder(to)) continue;
      {
        auto held = engine_.lock(session_.stop_token());
        // If the lock fails, the moves found so far are kept.
        if (!held) return out;
        if (QueuedPaths(**held).live_item_at(to)) continue;
      }
      out.push_back(FolderMove{from, to});
    }
    return out;
  }

  const DaemonSession& session_;
  const engine::SharedEngine& engine_;
  base::FileSystem& files_;
  const fs::path root_;
};

}  // namespace

MovesWhileStopped find_moves_while_stopped(const DaemonSession& session, const engine::SharedEngine& engine,
                                           const std::vector<GoneFile>& gone, const std::set<std::string>& tracked) {
  // With nothing gone there is nothing to match, so the folder is not scanned at all.
  if (gone.empty()) return {};
  return MoveFinder(session, engine).run(gone, tracked);
}

}  // namespace quenzil::app
