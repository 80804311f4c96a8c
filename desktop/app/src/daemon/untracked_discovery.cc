#include "app/src/daemon/untracked_discovery.h"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <algorithm>
#include <cctype>
#include <functional>
#include <map>
#include <set>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <variant>
#include <vector>

#include "app/src/activity/activity_event.h"
#include "app/src/daemon/daemon_log.h"
#include "app/src/daemon/place_of_deleted.h"
#include "app/src/daemon/recorded_bytes.h"
#include "app/src/sync_files/key_paths.h"
#include "app/src/sync_files/placed_files.h"
#include "app/src/state_services/item_index_services.h"
#include "app/src/sync_files/conflict_copy.h"
#include "app/src/mirror_uploads/local_file_content.h"
#include "app/src/mirror_uploads/queued_paths.h"
#include "app/src/notifications/activity_notifications.h"
#include "app/src/ondemand/local_copy.h"
#include "app/src/ondemand/placement_rules.h"
#include "app/src/watcher/local_scan.h"
#include "base/log/log.h"
#include "base/sha256.h"

namespace quenzil::app {

namespace {

namespace fs = std::filesystem;

// Whether `key` names the conflicted copy (as this client names one) of a
// file in `kept_as_copies` beside it: the user's file whose queued upload
// the server is to keep as that copy, which the folder's pass brought there
// after its folder, a colleague having moved the folder with a file of that
// name in it. The settling of the server's answer finds it there.
bool copy_of_queued_upload(const std::string& key, const std::unordered_set<std::string>& kept_as_copies) {
  if (kept_as_copies.empty()) return false;
  const size_t slash = key.rfind('/');
  const std::string_view name = slash == std::string::npos ? std::string_view(key) : std::string_view(key).substr(slash + 1);
  const std::optional<std::string> original = conflicted_copy_original_name(name);
  if (!original) return false;
  return kept_as_copies.contains(slash == std::string::npos ? *original : key.substr(0, slash + 1) + *original);
}

// The keys of `entries` that the sync state knows: a live item's path, the
// target path of an upload queued or given up, the conflicted copy's name
// beside a file the server has where a new file's upload is queued
// (copy_of_queued_upload), where the queued moves take
// an item (a file moved, or one of a moved folder's; a file made in the
// moved folder is new), or a path at or below where a given-up move takes
// its item. Asked after the walk, for its few finds, so that no copy of
// every known path is made.
base::Result<std::unordered_set<std::string>> keys_known_to_engine(const DaemonSession& session,
                                                                   const engine::SharedEngine& engine,
                                                                   const std::vector<LocalFileEntry>& entries) {
  std::unordered_set<std::string> known;
  if (entries.empty()) return known;
  QZ_TRY(auto held, engine.lock(session.stop_token()));
  const auto& items = held->state().items;
  // The key of `name` in the folder item `parent_id`, spelt as the walk
  // spells keys: a refused name holding "\" is known too. A refusal has
  // no folder item: its name is its whole path.
  const auto key_in = [&](const std::string& parent_id, const std::string& name) -> std::optional<std::string> {
    const auto parent = parent_id.empty() ? items.end() : items.find(parent_id);
    if (!parent_id.empty() && parent == items.end()) return std::nullopt;
    std::string target = parent_id.empty() || parent->second.path.empty()
                             ? name
                             : fmt::format("{}/{}", parent->second.path, name);
    std::replace(target.begin(), target.end(), '\\', '/');
    return target;
  };
  const auto live_at = [&](const std::string& key) {
    return std::ranges::any_of(held->items_at_path(key), [&](const std::string& id) {
      const auto item = items.find(id);
      return item != items.end() && !item->second.deleted;
    });
  };
  std::unordered_set<std::string> upload_targets;
  // The queued uploads of new files to a name the server holds already:
  // the server keeps each as a conflicted copy beside that file.
  std::unordered_set<std::string> kept_as_copies;
  const auto add_target = [&](const store::PendingMutation& mutation, bool queued) {
    const auto* upload = std::get_if<store::QueuedUpload>(&mutation);
    if (upload == nullptr) return;
    auto target = key_in(upload->upload.parent_item_id, upload->upload.name);
    if (!target) return;
    if (queued && !upload->upload.item_id && live_at(*target)) kept_as_copies.insert(*target);
    upload_targets.insert(std::move(*target));
  };
  // Where given-up moves take their items: a file there, or below a folder
  // moved there, is the moved item, not a new file. The queued ones are
  // followed item by item.
  std::vector<std::string> move_targets;
  const auto add_move = [&](const store::PendingMutation& mutation) {
    const auto* move = std::get_if<store::MoveRequest>(&mutation);
    if (move == nullptr) return;
    if (auto target = key_in(move->new_parent_item_id, move->new_name)) move_targets.push_back(std::move(*target));
  };
  for (const auto& record : held->state().pending_mutations) add_target(record.mutation, true);
  for (const auto& record : held->state().failed_mutations) {
    add_target(record.mutation, false);
    add_move(record.mutation);
  }
  const QueuedPaths queued_moves(*held);
  for (const LocalFileEntry& entry : entries) {
    bool live = upload_targets.contains(entry.key) || queued_moves.live_item_at(entry.key).has_value() ||
                copy_of_queued_upload(entry.key, kept_as_copies);
    for (const std::string& target : move_targets) {
      live = live || key_at_or_below(entry.key, target);
    }
    if (live || live_at(entry.key)) known.insert(entry.key);
  }
  return known;
}

// The SHA-256 of the regular file at `path` (lower-case hexadecimal); none
// when there is none or it cannot be read.
std::optional<std::string> digest_at(base::FileSystem& files, const std::filesystem::path& path) {
  auto file = open_local_file(files, path);
  if (!file || !*file) return std::nullopt;
  auto digest = digest_local_file(**file, path);
  if (!digest) return std::nullopt;
  return digest->sha256;
}

// The digest of each pair's file (digest_at).
std::vector<std::optional<std::string>> digests_of(base::FileSystem& files,
                                                   const std::vector<std::pair<LocalFileEntry, FileStamp>>& pairs) {
  std::vector<std::optional<std::string>> hashes;
  for (const auto& [entry, stamp] : pairs) hashes.push_back(digest_at(files, entry.path));
  return hashes;
}

// The synced files whose bytes are one of `hashes`: hash -> key, revision.
std::multimap<std::string, std::pair<std::string, std::string>> synced_files_holding(
    const DaemonSession& session, const std::vector<std::optional<std::string>>& hashes) {
  std::multimap<std::string, std::pair<std::string, std::string>> synced;
  std::set<std::string> wanted;
  for (const auto& hash : hashes) {
    if (hash) wanted.insert(*hash);
  }
  if (wanted.empty()) return synced;
  const auto manifest = session.state.manifest->lock();
  for (const auto& [key, entry] : manifest->entries) {
    std::string text = entry.sha256.text();
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
    if (wanted.contains(text)) synced.emplace(std::move(text), std::pair(std::string(key), entry.revision_id));
  }
  return synced;
}

// The folder `key` is in ("" at the top).
std::string parent_key_of(const std::string& key) {
  const size_t slash = key.rfind('/');
  return slash == std::string::npos ? std::string() : key.substr(0, slash);
}

// Which of `pairs` a move the watcher has not reported yet may have made:
// a file in a folder the sync state does not know (a folder moved or
// renamed here brings its files), or one holding the bytes of a synced
// file no longer at its own path: gone, or another file there now (the
// user renamed it and wrote or moved another one onto its old name).
std::vector<bool> maybe_moved_here(const DaemonSession& session, const engine::SharedEngine& engine,
                                   const std::filesystem::path& root,
                                   const std::vector<std::pair<LocalFileEntry, FileStamp>>& pairs,
                                   const std::vector<std::optional<std::string>>& hashes) {
  std::set<std::string> unindexed;
  for (const auto& [entry, stamp] : pairs) {
    std::string parent = parent_key_of(entry.key);
    if (!parent.empty() && !lookup_item_by_path(session.state, parent)) unindexed.insert(std::move(parent));
  }
  std::vector<LocalFileEntry> folders;
  for (const std::string& key : unindexed) {
    folders.push_back(LocalFileEntry{.path = local_path_for_key(root, key), .key = key});
  }
  // When the state cannot be asked, every such folder counts as new: at
  // worst its files wait a few looks.
  const auto known = keys_known_to_engine(session, engine, folders);
  if (known) std::erase_if(unindexed, [&](const std::string& key) { return known->contains(key); });

  std::vector<bool> out(pairs.size(), false);
  const auto synced = synced_files_holding(session, hashes);
  for (size_t i = 0; i < pairs.size(); ++i) {
    out[i] = unindexed.contains(parent_key_of(pairs[i].first.key));
    if (out[i] || !hashes[i]) continue;
    const auto [first, last] = synced.equal_range(*hashes[i]);
    for (auto it = first; it != last && !out[i]; ++it) {
      const std::string& key = it->second.first;
      if (key == pairs[i].first.key) continue;
      const std::filesystem::path path = local_path_for_key(root, key);
      out[i] = !regular_file_stamp(*session.state.fs, path) || digest_at(*session.state.fs, path) != hashes[i];
    }
  }
  return out;
}

// For each of `pairs` (in order; `hashes` their files' digests), the synced
// file it is, moved: one whose manifest entry holds the same bytes, gone
// from its own path, its item still live at that revision (at that path,
// or wherever the server has it since: renamed, if only in its name's
// case) with no delete of it queued, and nothing where the queued moves
// take it (a move into a folder the server has deleted since takes it
// nowhere). None for a file that is new. Each vanished file goes to one
// pair at most.
std::vector<std::optional<Vanished>> moved_from(const DaemonSession& session, const engine::SharedEngine& engine,
                                                const std::filesystem::path& root,
                                                const std::vector<std::pair<LocalFileEntry, FileStamp>>& pairs,
                                                const std::vector<std::optional<std::string>>& hashes) {
  std::vector<std::optional<Vanished>> out(pairs.size());
  base::FileSystem& files = *session.state.fs;
  const auto synced = synced_files_holding(session, hashes);
  if (synced.empty()) return out;
  auto held = engine.lock(session.stop_token());
  if (!held) return out;
  const auto& items = (*held)->state().items;
  std::set<std::string> deleting;
  for (const auto& record : (*held)->state().pending_mutations) {
    if (const auto* gone = std::get_if<store::DeleteRequest>(&record.mutation)) deleting.insert(gone->item_id);
  }
  std::map<std::string, std::vector<std::string>, std::less<>> by_revision;
  for (const auto& [hash, synced_file] : synced) by_revision.try_emplace(synced_file.second);
  for (const auto& [id, item] : items) {
    const auto found = by_revision.find(item.revision_id.view());
    if (!item.deleted && found != by_revision.end()) found->second.push_back(id.str());
  }
  const QueuedPaths queued(**held);
  std::set<std::string> taken;
  for (size_t i = 0; i < pairs.size(); ++i) {
    if (!hashes[i]) continue;
    const std::string& here = pairs[i].first.key;
    const auto [first, last] = synced.equal_range(*hashes[i]);
    for (auto it = first; it != last && !out[i]; ++it) {
      const auto& [key, revision] = it->second;
      if (key == here || taken.contains(key)) continue;
      if (regular_file_stamp(files, local_path_for_key(root, key))) continue;
      std::vector<std::string> ids = (*held)->items_at_path(key);
      const auto same = revision.empty() ? by_revision.end() : by_revision.find(revision);
      if (same != by_revision.end()) ids.insert(ids.end(), same->second.begin(), same->second.end());
      for (const std::string& id : ids) {
        const store::LocalItemState& item = items.at(id);
        if (item.deleted || item.revision_id != revision || deleting.contains(id)) continue;
        // A file where the queued moves take the item is the item.
        const std::string there = queued.after(item.path.view());
        if (there != here && regular_file_stamp(files, local_path_for_key(root, there))) continue;
        out[i] = Vanished{key, id, revision};
        taken.insert(key);
        break;
      }
    }
  }
  return out;
}

// Which of `pairs` (`hashes` their files' digests) hold, unedited, the
// revision the manifest recorded at their own key for an item the server
// has at another path: the folder's pass renames such a file after its
// item (a file that went with a folder the user moved as a colleague
// renamed it). Handed over, it went up again as a new file beside it.
std::vector<bool> following_their_items(const DaemonSession& session, const engine::SharedEngine& engine,
                                        const std::vector<std::pair<LocalFileEntry, FileStamp>>& pairs,
                                        const std::vector<std::optional<std::string>>& hashes) {
  std::vector<bool> out(pairs.size(), false);
  std::map<std::string, std::vector<size_t>, std::less<>> by_revision;
  {
    const auto manifest = session.state.manifest->lock();
    for (size_t i = 0; i < pairs.size(); ++i) {
      const auto found = manifest->entries.find(pairs[i].first.key);
      if (!hashes[i] || found == manifest->entries.end() || found->second.revision_id.empty() ||
          !same_hash(*hashes[i], found->second.sha256)) {
        continue;
      }
      by_revision[found->second.revision_id].push_back(i);
    }
  }
  if (by_revision.empty()) return out;
  auto held = engine.lock(session.stop_token());
  if (!held) return out;
  for (const auto& [id, item] : (*held)->state().items) {
    if (item.deleted || item.path.empty()) continue;
    const auto found = by_revision.find(item.revision_id.view());
    if (found == by_revision.end()) continue;
    for (const size_t i : found->second) out[i] = out[i] || item.path != pairs[i].first.key;
  }
  return out;
}

// Which of `pairs` is a file the last pass placed under another name, gone
// from there: the user renamed it while the pass hid that name from the
// watcher, and the cycle's look at what the pass left takes the new name
// for a rename of its item (hidden_writes.h) once the watcher's records
// have come. Sent up as a new file meanwhile, it stood twice: the item's
// rename found its name taken and left it beside as a conflicted copy.
std::vector<bool> renamed_from_placed(const DaemonSession& session,
                                      const std::vector<std::pair<LocalFileEntry, FileStamp>>& pairs) {
  std::vector<bool> out(pairs.size(), false);
  base::FileSystem& files = *session.state.fs;
  std::unordered_map<uint64_t, size_t> by_inode;
  for (size_t i = 0; i < pairs.size(); ++i) {
    const auto info = files.link_info(pairs[i].first.path);
    if (info && *info && (*info)->inode != 0) by_inode.emplace((*info)->inode, i);
  }
  if (by_inode.empty()) return out;
  struct LeftUnder {
    std::string key;
    uint64_t inode = 0;
    size_t pair = 0;
  };
  std::vector<LeftUnder> left_under;
  session.state.placed_by_pass->lock()->for_each([&](std::string_view key, const LeftFile& left) {
    if (left.type != base::FileType::kRegular) return;
    const auto found = by_inode.find(left.inode);
    if (found == by_inode.end() || key == pairs[found->second].first.key) return;
    left_under.push_back(LeftUnder{std::string(key), left.inode, found->second});
  });
  // Looked at once the placed files are let go: the pass records them.
  for (const LeftUnder& placed : left_under) {
    const auto there = files.link_info(local_path_for_key(session.auth.sync_root, placed.key));
    if (there && *there && (*there)->inode == placed.inode) continue;
    out[placed.pair] = true;
  }
  return out;
}

// Keeps the pairs, and what `beside` holds for each, that `leave` (asked of
// each index once, in order) does not take out.
template <typename Beside>
void keep_unless(std::vector<std::pair<LocalFileEntry, FileStamp>>& pairs, std::vector<Beside>& beside,
                 const std::function<bool(size_t)>& leave) {
  std::vector<std::pair<LocalFileEntry, FileStamp>> kept;
  std::vector<Beside> kept_beside;
  for (size_t i = 0; i < pairs.size(); ++i) {
    if (leave(i)) continue;
    kept.push_back(std::move(pairs[i]));
    kept_beside.push_back(std::move(beside[i]));
  }
  pairs = std::move(kept);
  beside = std::move(kept_beside);
}

// Whether the file at `key` (holding `hash`) is a synced file the start-up
// look found the user had moved there while the client was not running
// (AppState::found_moved_at_start) that no move of its item took on (its
// folder's move made as a new folder, the server having moved the folder
// meanwhile), and whose item a colleague deleted: the folder's pass, taking
// that delete, found it gone from its path and noted the entry it had there
// (AppState::gone_before_server_deletes), and the file still holds those
// bytes. The delete wins for what the user only moved: the file is removed,
// hidden from the watcher, and the notes go. Never a file of no bytes,
// which tells nothing of where it came from. An edited file is not one: it
// goes up as new. Nor is one found anywhere else: the delete may be this
// client's own, of a folder moved here that the server could not simply
// move, whose files go up as new.
bool removed_as_deleted_meanwhile(const DaemonSession& session, const engine::SharedEngine& engine,
                                  const std::string& key, const std::optional<std::string>& hash) {
  if (!hash || same_hash(*hash, base::sha256_hex({}))) return false;
  std::optional<std::string> synced_at;
  {
    const auto found = session.state.found_moved_at_start->lock();
    if (const auto at = found->find(key); at != found->end()) synced_at = at->second;
  }
  if (!synced_at) return false;
  std::optional<ManifestEntry> note;
  {
    const auto notes = session.state.gone_before_server_deletes->lock();
    if (const auto at = notes->find(*synced_at); at != notes->end()) note = at->second;
  }
  if (!note || !same_hash(*hash, note->sha256)) return false;
  const std::optional<LocalStamp> stamp = recorded_bytes_stamp(*session.state.fs, session.auth.sync_root, key, *note);
  if (!stamp) return false;
  session.state.gone_before_server_deletes->lock()->erase(*synced_at);
  session.state.found_moved_at_start->lock()->erase(key);
  QZ_LOG_DEBUG(kDaemonLogTarget, "{} is {}, which a colleague deleted; only moved here, it goes", key, *synced_at);
  remove_files_only_moved(session.state, engine, session.auth.sync_root, key, {{key, *stamp}});
  return !regular_file_stamp(*session.state.fs, local_path_for_key(session.auth.sync_root, key));
}

}  // namespace

std::optional<Vanished> vanished_file_now_at(const DaemonSession& session, const engine::SharedEngine& engine,
                                             const fs::path& path, const std::string& key) {
  const std::vector<std::pair<LocalFileEntry, FileStamp>> one{{LocalFileEntry{.path = path, .key = key}, FileStamp{}}};
  return moved_from(session, engine, session.auth.sync_root, one, digests_of(*session.state.fs, one)).front();
}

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
      // The server no longer has a folder above it: the next walk, once the
      // pull has brought that delete, makes it again with the folder, and
      // the work is left till then.
      if (folder_went_on_the_server(made.error())) folders_sighted_.insert(folder.key);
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
  // Not held against the file: the next walk hands it over again, once the
  // pull has brought the delete of its folder.
  if (folder_went_on_the_server(failure)) {
    took(key);
    return true;
  }
  if (is_lasting_failure(failure)) {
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
                                  bool owner_mismatch, CycleTally& tally, const WatchBacklog* watcher) {
  root_ = session.auth.sync_root;
  std::vector<LocalFileEntry> candidates;
  // Asked once the folder was listed: a move that made what the listing
  // found is, by then, in the kernel's queue or further down the watcher.
  bool records_on_their_way = false;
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
    records_on_their_way = watcher != nullptr && (watcher->changes_on_their_way() || watcher->records_left() > 0);
    auto known = keys_known_to_engine(session, engine, candidates);
    auto known_folders = keys_known_to_engine(session, engine, empty_folders);
    if (!known || !known_folders) {
      const base::Error& error = !known ? known.error() : known_folders.error();
      QZ_LOG_WARN(kDaemonLogTarget, "local file discovery skipped: {}", base::format_error_chain(error));
      return;
    }
    std::erase_if(candidates, [&](const LocalFileEntry& entry) { return known->contains(entry.key); });
    std::erase_if(empty_folders, [&](const LocalFileEntry& entry) { return known_folders->contains(entry.key); });
    // As files below: an empty folder is made on the server only when the
    // walk before found it too. A folder moved here, emptied by a move out
    // of it, is the server's folder moved, which the watcher's record of
    // the move says.
    std::set<std::string> folders_now;
    for (const LocalFileEntry& entry : empty_folders) folders_now.insert(entry.key);
    std::erase_if(empty_folders, [&](const LocalFileEntry& entry) { return !folders_sighted_.contains(entry.key); });
    for (const LocalFileEntry& entry : empty_folders) folders_now.erase(entry.key);
    folders_sighted_ = std::move(folders_now);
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
  // A file is taken up only when the walk before found it too, unchanged:
  // the watcher's record of what made it (a save, a rename, a move) comes
  // within moments and says more than the walk can; a file still being
  // written or renamed never qualifies.
  std::map<std::string, FileStamp> sighted;
  for (const auto& [entry, stamp] : pairs) sighted.emplace(entry.key, stamp);
  std::erase_if(pairs, [&](const auto& pair) {
    const auto before = sighted_.find(pair.first.key);
    return before == sighted_.end() || !(before->second == pair.second);
  });
  sighted_ = std::move(sighted);
  std::erase_if(held_looks_, [&](const auto& held) { return !sighted_.contains(held.first); });
  std::vector<std::optional<std::string>> hashes = digests_of(*session.state.fs, pairs);
  // While the watcher still has records on their way, what a move may have
  // made waits for them: the record of a folder's move takes its files
  // there as one move, where the walk would take each file alone (and make
  // the folder anew). Each waits a few looks at most, for a watcher that
  // is busy for long.
  if (records_on_their_way && !pairs.empty()) {
    const std::vector<bool> maybe_moved = maybe_moved_here(session, engine, root_, pairs, hashes);
    keep_unless(pairs, hashes, [&](size_t i) {
      if (!maybe_moved[i] || held_looks_[pairs[i].first.key]++ >= kMostLooksHeldForTheWatcher) return false;
      QZ_LOG_DEBUG(kDaemonLogTarget, "{} waits for the watcher's records on their way", pairs[i].first.key);
      return true;
    });
  }
  if (!pairs.empty()) {
    const std::vector<bool> renamed = renamed_from_placed(session, pairs);
    keep_unless(pairs, hashes, [&](size_t i) {
      if (!renamed[i]) return false;
      QZ_LOG_DEBUG(kDaemonLogTarget, "{} is a file the pass placed, renamed; its rename is taken next cycle",
                   pairs[i].first.key);
      return true;
    });
  }
  for (const auto& [entry, stamp] : pairs) {
    sighted_.erase(entry.key);
    held_looks_.erase(entry.key);
  }
  if (!pairs.empty()) {
    const std::vector<bool> following = following_their_items(session, engine, pairs, hashes);
    keep_unless(pairs, hashes, [&](size_t i) {
      if (!following[i]) return false;
      QZ_LOG_DEBUG(kDaemonLogTarget, "{} holds a revision its item has elsewhere; the folder's pass moves it there",
                   pairs[i].first.key);
      return true;
    });
  }
  if (pairs.empty()) return;
  // A synced file moved while nothing saw the move (the watcher's record of
  // it lost, or the client not running) is moved on the server, never
  // uploaded beside its old self; gone there meanwhile, it goes here too.
  std::vector<std::optional<Vanished>> moves = moved_from(session, engine, root_, pairs, hashes);
  keep_unless(pairs, moves, [&](size_t i) {
    if (moves[i] || !removed_as_deleted_meanwhile(session, engine, pairs[i].first.key, hashes[i])) return false;
    took(pairs[i].first.key);
    unchanged_.erase(pairs[i].first.key);
    return true;
  });
  if (pairs.empty()) return;
  std::vector<std::string_view> keys;
  for (const auto& [entry, stamp] : pairs) keys.push_back(entry.key);
  QZ_LOG_INFO(kDaemonLogTarget, "discovered {} local file(s) missing from sync state; enqueueing upload(s): {}",
              pairs.size(), fmt::join(keys, ", "));

  for (size_t i = 0; i < pairs.size(); ++i) {
    const auto& [entry, stamp] = pairs[i];
    if (const std::optional<Vanished>& vanished = moves[i]) {
      const base::Result<bool> moved =
          queue_local_move(session, engine, vanished->item_id, vanished->revision_id, entry.key);
      if (moved && *moved) {
        QZ_LOG_INFO(kDaemonLogTarget, "{} is {}, moved: queued as a move", entry.key, vanished->key);
        ++tally.enqueued;
        took(entry.key);
        unchanged_.erase(entry.key);
        emit_activity(*session.app, session.state, ActivityKind::kMovedLocal, file_name_of(entry.key), std::nullopt,
                      /*is_mine=*/true);
        continue;
      }
    }
    // Made in a folder left here behind a colleague's move of it: the file
    // goes where the folder is now, as the watcher's record of it would.
    fs::path path = entry.path;
    std::string key = entry.key;
    follow_folder_moved_away(session, engine, path, key);
    const base::Result<bool> queued = hand_over_local_file(session, engine, path, key);
    if (!queued) {
      fail(session, key, path, queued.error(), "failed to enqueue discovered local file {}: {}", tally);
      continue;
    }
    took(key);
    if (*queued) {
      ++tally.enqueued;
      unchanged_.erase(key);
      continue;
    }
    // A file that cannot be opened now is looked at again next cycle.
    if (!session.state.fs->open_for_reading(path, base::Links::kRefuse)) continue;
    QZ_LOG_DEBUG(kDaemonLogTarget, "discovered {} needs no upload; skipping until it changes", key);
    unchanged_[key] = stamp;
  }
}

}  // namespace quenzil::app
