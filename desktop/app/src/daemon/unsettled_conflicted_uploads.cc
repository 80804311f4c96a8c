#include "app/src/daemon/unsettled_conflicted_uploads.h"

#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <variant>
#include <vector>

#include "app/src/apply/item_chunks.h"
#include "app/src/apply/upload_conflicts.h"
#include "app/src/daemon/daemon_log.h"
#include "app/src/daemon/folders_not_followed.h"
#include "app/src/daemon/local_change_records.h"
#include "app/src/daemon/startup_moves.h"
#include "app/src/mirror_uploads/local_file_content.h"
#include "app/src/ondemand/local_copy.h"
#include "app/src/sync_files/conflict_copy.h"
#include "app/src/sync_files/data_files.h"
#include "app/src/sync_files/key_paths.h"
#include "app/src/sync_files/link_free_path.h"
#include "base/log/log.h"
#include "sync-client/src/engine/already_applied.h"
#include "sync-client/src/engine/spaces_and_tree.h"

namespace quenzil::app {
namespace {

namespace fs = std::filesystem;

// A copy in the item map and the file it is named after, at their keys
// here: in a folder the server moved that the folder's pass has not
// followed yet, where the folder stands here.
struct CopyBeside {
  std::string copy_id;
  std::string copy_key;
  std::string file_key;
  std::optional<std::string> file_id;  // the live item at the file's key on the server, if any
};

// The name of the file `copy_name` is a conflicted copy of, if it is one:
// named as the server names a copy, or as this client renames it (a run
// killed after that rename).
std::optional<std::string> copied_name(std::string_view copy_name) {
  if (auto of = conflicted_copy_original_name(copy_name)) return of;
  constexpr std::string_view kTag = " (conflicted copy";
  const size_t tag = copy_name.rfind(kTag);
  if (tag == std::string_view::npos) return std::nullopt;
  const size_t close = copy_name.find(')', tag);
  if (close == std::string_view::npos) return std::nullopt;
  std::string of = std::string(copy_name.substr(0, tag)) + std::string(copy_name.substr(close + 1));
  if (!engine::is_conflicted_copy_name_of(copy_name, of)) return std::nullopt;
  return of;
}

// The keys the queued uploads go to: the drain settles what the server
// made of those, as it asks before sending one again.
std::unordered_set<std::string> queued_upload_keys(const store::LocalSyncState& state) {
  std::unordered_set<std::string> keys;
  for (const store::PendingMutationRecord& record : state.pending_mutations) {
    const auto* queued = std::get_if<store::QueuedUpload>(&record.mutation);
    if (queued == nullptr) continue;
    const auto parent = state.items.find(queued->upload.parent_item_id);
    if (parent == state.items.end()) continue;
    const std::string_view folder = parent->second.path.view();
    keys.insert(folder.empty() ? queued->upload.name : std::string(folder) + "/" + queued->upload.name);
  }
  return keys;
}

std::vector<CopyBeside> copies_beside_files(const store::LocalSyncState& state) {
  std::vector<CopyBeside> copies;
  std::unordered_map<std::string, std::string> live_by_path;
  for (const auto& [id, item] : state.items) {
    if (!item.deleted) live_by_path.emplace(item.path.str(), id.str());
  }
  const std::unordered_set<std::string> queued = queued_upload_keys(state);
  for (const auto& [id, item] : state.items) {
    if (item.deleted) continue;
    const std::string_view path = item.path.view();
    const size_t slash = path.rfind('/');
    const std::string_view folder = slash == std::string_view::npos ? std::string_view() : path.substr(0, slash + 1);
    const std::optional<std::string> of = copied_name(path.substr(folder.size()));
    if (!of || queued.contains(std::string(folder) + *of)) continue;
    CopyBeside copy{.copy_id = id.str(), .copy_key = std::string(path), .file_key = std::string(folder) + *of,
                    .file_id = std::nullopt};
    if (auto file = live_by_path.find(copy.file_key); file != live_by_path.end()) copy.file_id = file->second;
    copies.push_back(std::move(copy));
  }
  return copies;
}

class UnsettledCopies {
 public:
  UnsettledCopies(const DaemonSession& session, const engine::SharedEngine& engine)
      : session_(session), files_(*session.state.fs), engine_(engine), root_(session.auth.sync_root) {}

  uint64_t run() {
    std::vector<CopyBeside> copies;
    {
      auto held = engine_.lock(session_.stop_token());
      if (!held) return 0;
      copies = copies_beside_files((*held)->state());
    }
    if (copies.empty() || !put_where_they_are_here(copies)) return 0;
    std::vector<ConflictedUploadRecord> unsettled;
    std::vector<ConflictedCopyRenamedHere> renamed_here;
    std::vector<CopyMovedAway> moved_away;
    for (const CopyBeside& copy : copies) {
      if (session_.stop_token().is_cancelled()) return 0;
      if (auto record = renamed_here_answer(copy)) {
        QZ_LOG_INFO(kDaemonLogTarget, "'{}' was kept as the conflicted copy '{}' before Quenzil stopped; recording it",
                    record->upload.path, record->copy_key);
        renamed_here.push_back(std::move(*record));
      } else if (auto answer = unsettled_answer(copy)) {
        unsettled.push_back(std::move(*answer));
      } else if (auto gone = moved_away_answer(copy)) {
        moved_away.push_back(std::move(*gone));
      }
    }
    record_conflicted_uploads_renamed_here(session_.state, engine_, root_, renamed_here);
    const uint64_t recorded_moved = record_copies_moved_away(moved_away);
    if (unsettled.empty()) return renamed_here.size() + recorded_moved;
    for (const ConflictedUploadRecord& record : unsettled) {
      QZ_LOG_INFO(kDaemonLogTarget, "'{}' went up as a conflicted copy before Quenzil stopped; settling it",
                  record.path);
    }
    settle_conflicted_uploads(session_.state, engine_, root_, unsettled,
                              [&](const fs::path& path, std::string_view key) {
                                if (auto handed = hand_over_local_file(session_, engine_, path, key); !handed) {
                                  QZ_LOG_WARN(kDaemonLogTarget, "failed to enqueue local change: {}",
                                              base::format_error_chain(handed.error()));
                                }
                              });
    return renamed_here.size() + recorded_moved + unsettled.size();
  }

 private:
  // The copies' keys and their files' put where they stand here; false when
  // the engine cannot be had (the session ends).
  bool put_where_they_are_here(std::vector<CopyBeside>& copies) {
    std::vector<std::pair<std::string, ManifestEntry>> entries;
    {
      const auto manifest = session_.state.manifest->lock();
      entries.reserve(manifest->entries.size());
      for (auto [key, entry] : manifest->entries) entries.emplace_back(std::string(key), std::move(entry));
    }
    std::vector<std::pair<CopyBeside*, std::vector<std::string>>> left_behind;
    {
      auto held = engine_.lock(session_.stop_token());
      if (!held) return false;
      const FoldersNotFollowed folders(**held, entries, [&](const std::string& key) { return holds_anything(key); });
      for (CopyBeside& copy : copies) {
        copy.copy_key = folders.here(copy.copy_key);
        copy.file_key = folders.here(copy.file_key);
        if (auto places = places_left_behind(**held, copy, entries); !places.empty()) {
          left_behind.emplace_back(&copy, std::move(places));
        }
      }
    }
    for (auto& [copy, places] : left_behind) put_beside_file_left_behind(*copy, places);
    return true;
  }

  // A copy whose folder stands nowhere here: the folder's pass has not
  // followed the server's move of it, and no synced file of it told where
  // it stands (FoldersNotFollowed), as when the colleague edited or renamed
  // each. The manifest's files of the copied file's name, or at the
  // revision the server has that file at (the colleague renamed it too),
  // or any when the server has that file no more (a colleague renamed and
  // deleted it), whose place and folder the server has no more: where the
  // file may be left behind here.
  // requires: `engine` held locked.
  std::vector<std::string> places_left_behind(engine::SyncEngine& engine, const CopyBeside& copy,
                                              const std::vector<std::pair<std::string, ManifestEntry>>& entries) {
    const size_t slash = copy.file_key.rfind('/');
    if (slash == std::string::npos || holds_anything(copy.file_key.substr(0, slash))) return {};
    const std::string_view name = std::string_view(copy.file_key).substr(slash + 1);
    std::string revision;
    if (copy.file_id) {
      if (auto file = engine.state().items.find(*copy.file_id); file != engine.state().items.end()) {
        revision = file->second.revision_id.str();
      }
    }
    std::vector<std::string> places;
    for (const auto& [key, entry] : entries) {
      const size_t at = key.rfind('/');
      if (at == std::string::npos || entry.sha256.text().empty() ||
          (copy.file_id && std::string_view(key).substr(at + 1) != name &&
           (revision.empty() || entry.revision_id != revision))) {
        continue;
      }
      if (first_live_item_at_path(engine, key) != nullptr ||
          first_live_item_at_path(engine, key.substr(0, at)) != nullptr) {
        continue;
      }
      places.push_back(key);
    }
    return places;
  }

  // The copy looked at beside the one file of `places` that holds its
  // bytes, the user's bytes sent (not those the manifest records there);
  // left as it is when none or more than one does.
  void put_beside_file_left_behind(CopyBeside& copy, const std::vector<std::string>& places) {
    std::optional<std::string> copy_hash;
    {
      auto held = engine_.lock(session_.stop_token());
      if (!held) return;
      auto item = engine::get_item(**held, copy.copy_id);
      if (!item || item->deleted || item->item_type == protocol::kItemTypeFolder) return;
      copy_hash = item->content_hash;
    }
    std::optional<std::string> found;
    for (const std::string& key : places) {
      const std::optional<std::string> sha256 = local_hash(key);
      if (!sha256 || !same_hash(*sha256, *copy_hash) || records(key, *sha256)) continue;
      if (found) return;
      found = key;
    }
    if (!found) return;
    const std::string copy_name = copy.copy_key.substr(copy.copy_key.rfind('/') + 1);
    copy.copy_key = found->substr(0, found->rfind('/') + 1) + copy_name;
    copy.file_key = std::move(*found);
  }

  // Whether the manifest records `sha256` at `key`.
  bool records(const std::string& key, const std::string& sha256) {
    const auto manifest = session_.state.manifest->lock();
    const auto found = manifest->entries.find(key);
    return found != manifest->entries.end() && same_hash(sha256, found->second.sha256);
  }

  // What the manifest records of a copy and its file.
  struct Recorded {
    bool copy = false;                      // an entry at the copy's key
    std::optional<std::string> file_hash;  // the hash at the file's key, if any
  };

  Recorded recorded_of(const CopyBeside& copy) {
    Recorded recorded;
    const auto manifest = session_.state.manifest->lock();
    recorded.copy = manifest->entries.contains(copy.copy_key);
    if (auto file = manifest->entries.find(copy.file_key); file != manifest->entries.end()) {
      recorded.file_hash = file->second.sha256.text();
    }
    return recorded;
  }

  // The upload `copy` answered, when this client renamed its file to the
  // copy's name here already and did not record it: the folder holds the
  // copy's bytes at its name, which the manifest does not record.
  std::optional<ConflictedCopyRenamedHere> renamed_here_answer(const CopyBeside& copy) {
    const Recorded recorded = recorded_of(copy);
    if (recorded.copy) return std::nullopt;
    const std::optional<std::string>& recorded_hash = recorded.file_hash;
    const std::optional<std::string> sha256 = local_hash(copy.copy_key);
    if (!sha256) return std::nullopt;
    std::optional<protocol::SyncItem> server_copy = server_file_holding(copy.copy_id, *sha256);
    if (!server_copy) return std::nullopt;
    return ConflictedCopyRenamedHere{.upload = {.path = copy.file_key,
                                                .item_id = recorded_hash ? copy.file_id : std::nullopt,
                                                .sha256 = *sha256,
                                                .copy = std::move(*server_copy)},
                                     .copy_key = copy.copy_key};
  }

  // The server's file `id`, when it holds the bytes of `sha256`.
  std::optional<protocol::SyncItem> server_file_holding(const std::string& id, const std::string& sha256) {
    std::optional<protocol::SyncItem> server_copy;
    {
      auto held = engine_.lock(session_.stop_token());
      if (!held) return std::nullopt;
      auto item = engine::get_item(**held, id);
      if (!item) return std::nullopt;
      server_copy = std::move(*item);
    }
    if (server_copy->deleted || server_copy->item_type == protocol::kItemTypeFolder ||
        !same_hash(sha256, server_copy->content_hash)) {
      return std::nullopt;
    }
    return server_copy;
  }

  // The upload `copy` answered, when it is one this client has not settled.
  std::optional<ConflictedUploadRecord> unsettled_answer(const CopyBeside& copy) {
    const Recorded recorded = recorded_of(copy);
    if (recorded.copy) return std::nullopt;
    const std::optional<std::string>& recorded_hash = recorded.file_hash;
    if (holds_anything(copy.copy_key)) return std::nullopt;
    const std::optional<std::string> sha256 = local_hash(copy.file_key);
    if (!sha256 || (recorded_hash && same_hash(*sha256, *recorded_hash))) return std::nullopt;
    std::optional<protocol::SyncItem> server_copy = server_file_holding(copy.copy_id, *sha256);
    if (!server_copy) return std::nullopt;
    return ConflictedUploadRecord{.path = copy.file_key,
                                  .item_id = recorded_hash ? copy.file_id : std::nullopt,
                                  .sha256 = *sha256,
                                  .copy = std::move(*server_copy)};
  }

  // The copy as a synced file gone from its place, when it may answer an
  // upload whose file the user moved or renamed after its bytes went (before
  // the run was killed, or while the client was stopped): the manifest
  // records nothing at the copy's key, nothing stands there, and the file's
  // place does not hold the copy's bytes.
  struct CopyMovedAway {
    GoneFile gone;
    std::string revision_id;  // the server's, of the copy's bytes
  };
  std::optional<CopyMovedAway> moved_away_answer(const CopyBeside& copy) {
    if (recorded_of(copy).copy || holds_anything(copy.copy_key)) return std::nullopt;
    std::optional<protocol::SyncItem> item;
    {
      auto held = engine_.lock(session_.stop_token());
      if (!held) return std::nullopt;
      auto got = engine::get_item(**held, copy.copy_id);
      if (!got) return std::nullopt;
      item = std::move(*got);
    }
    if (item->deleted || item->item_type == protocol::kItemTypeFolder || item->content_hash.empty()) {
      return std::nullopt;
    }
    if (const std::optional<std::string> there = local_hash(copy.file_key);
        there && same_hash(*there, item->content_hash)) {
      return std::nullopt;
    }
    return CopyMovedAway{
        .gone = {.key = copy.copy_key, .local_key = copy.copy_key, .sha256 = ManifestHash(item->content_hash)},
        .revision_id = std::move(item->revision_id)};
  }

  // Of `gone`, each copy whose very bytes stand at a path nothing tracks
  // (find_moves_while_stopped) is the user's file, moved: it is recorded at
  // the copy's key at the server's revision of it, as if it had come down
  // there, so that the start-up look queues the user's move of it and the
  // copy ends where the user put the file, once; sent up again from there,
  // the file would stand twice, the copy coming down too. A copy whose bytes
  // stand nowhere here stays unrecorded (a colleague's copy, not come down
  // yet). Gives how many were recorded.
  uint64_t record_copies_moved_away(const std::vector<CopyMovedAway>& copies) {
    if (copies.empty()) return 0;
    std::vector<GoneFile> gone;
    for (const CopyMovedAway& copy : copies) gone.push_back(copy.gone);
    std::set<std::string> tracked;
    for (auto [key, entry] : session_.state.manifest->lock()->entries) tracked.emplace(key);
    const MovesWhileStopped found = find_moves_while_stopped(session_, engine_, gone, tracked);
    if (found.moved_keys.empty()) return 0;
    uint64_t recorded = 0;
    auto manifest = session_.state.manifest->lock();
    for (const CopyMovedAway& copy : copies) {
      if (!found.moved_keys.contains(copy.gone.key)) continue;
      QZ_LOG_INFO(kDaemonLogTarget,
                  "'{}' holds a file of the user's that went up before Quenzil stopped and was moved since; it goes "
                  "where the user put it",
                  copy.gone.key);
      manifest->record(copy.gone.key, copy.revision_id, copy.gone.sha256);
      ++recorded;
    }
    if (auto saved = save_manifest(files_, *manifest, session_.state.data_dir); !saved) {
      QZ_LOG_WARN(kDaemonLogTarget, "failed to save manifest: {}", base::format_error_chain(saved.error()));
    }
    return recorded;
  }

  // Whether anything at all stands at `key` in the folder.
  bool holds_anything(const std::string& key) {
    auto target = checked_local_path_for_key(root_, key);
    if (!target) return true;
    auto info = files_.link_info(*target);
    return !info || info->has_value();
  }

  // The SHA-256 of the regular file at `key`, reached without a link.
  std::optional<std::string> local_hash(const std::string& key) {
    auto target = checked_local_path_for_key(root_, key);
    if (!target || !refuse_links_on_the_way(files_, root_, *target, key)) return std::nullopt;
    auto opened = open_local_file(files_, *target);
    if (!opened || !*opened) return std::nullopt;
    auto digest = digest_local_file(**opened, *target);
    if (!digest) return std::nullopt;
    return digest->sha256;
  }

  const DaemonSession& session_;
  base::FileSystem& files_;
  const engine::SharedEngine& engine_;
  const fs::path root_;
};

}  // namespace

uint64_t settle_unsettled_conflicted_uploads(const DaemonSession& session, const engine::SharedEngine& engine) {
  return UnsettledCopies(session, engine).run();
}

}  // namespace quenzil::app
