#include "app/src/apply/upload_conflicts.h"

#include <algorithm>
#include <iterator>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <variant>

#include "app/src/apply/apply_log.h"
#include "app/src/apply/conflict_keeping.h"
#include "app/src/apply/item_chunks.h"
#include "app/src/apply/mirror_files.h"
#include "app/src/mirror_uploads/local_file_content.h"
#include "app/src/mirror_uploads/queued_paths.h"
#include "app/src/ondemand/local_copy.h"
#include "app/src/ondemand/own_write_window.h"
#include "app/src/sync_files/data_files.h"
#include "app/src/sync_files/key_paths.h"
#include "base/log/log.h"
#include "sync-client/src/engine/push.h"
#include "sync-client/src/store/item_map.h"

namespace quenzil::app {
namespace {

namespace fs = std::filesystem;

class UploadConflict {
 public:
  UploadConflict(const AppState& state, const engine::SharedEngine& engine, const fs::path& root,
                 const RecheckLocalFile& recheck)
      : state_(state), files_(*state.fs), engine_(engine), root_(root), recheck_(recheck) {}

  // What was renamed there hidden from the watcher, and removed by the user
  // before the watcher looked again.
  std::vector<RemovedWhileHidden>& removed_while_hidden() { return removed_while_hidden_; }

  // Whether the manifest changed.
  bool settle(const ConflictedUploadRecord& record) {
    auto target = mirror_target(files_, root_, record.path);
    if (!target) {
      QZ_LOG_WARN(kApplyLogTarget, "conflicted copy of {}: {}", record.path, base::format_error_chain(target.error()));
      return false;
    }
    if (taken_away(*target)) {
      drop_copy(record, record.copy);
      return false;
    }
    if (takes_the_name_its_own_file_leaves(record)) return true;
    // The user's file, brought under the copy's name by the folder's pass
    // before this answer came: the copy takes that name.
    const std::optional<fs::path> brought = conflict_copy_held_already(state_, root_, *target, record.sha256);
    const protocol::SyncItem copy = rename_copy(record, *target, brought);
    const std::string copy_key = store::trim_leading_slashes(copy.path);
    const ServerFile file = server_file(record);
    bool manifest_changed = false;
    fs::path copy_path = local_path_for_key(root_, copy_key);
    if (auto copy_target = mirror_target(files_, root_, copy_key); copy_target) {
      copy_path = *copy_target;
      if (*copy_target == brought) {
        manifest_changed = take_brought_bytes(record, *copy_target, copy_key, revision_of_bytes(record, copy));
      } else {
        const Taken taken =
            take_local_bytes(record, *target, *copy_target, copy_key, revision_of_bytes(record, copy));
        // Renamed or deleted by the user while the copy was being named: the
        // bytes went with the file, and the copy would be them once more.
        if (taken == Taken::kGoneMeanwhile) {
          drop_copy(record, copy);
          return false;
        }
        manifest_changed = taken == Taken::kTaken;
      }
    }
    record_kept_conflict(state_, file.item_id, conflict_key(file, record, copy_key), file.revision_id, copy_path);
    return manifest_changed;
  }

  // The local file renamed to the copy's name already, there with the bytes
  // sent: recorded at the copy's revision, as the rename would have; the
  // file's own entry goes unless something stands at its place again.
  void record_renamed(const ConflictedCopyRenamedHere& renamed) {
    const ConflictedUploadRecord& record = renamed.upload;
    const fs::path copy_path = local_path_for_key(root_, renamed.copy_key);
    const ServerFile file = server_file(record);
    {
      const auto manifest = state_.manifest->lock();
      manifest->record(renamed.copy_key, revision_of_bytes(record, record.copy), record.sha256);
      auto target = mirror_target(files_, root_, record.path);
      if (target && taken_away(*target)) manifest->forget(record.path);
    }
    record_kept_conflict(state_, file.item_id, conflict_key(file, record, renamed.copy_key), file.revision_id,
                         copy_path);
  }

 private:
  // The revision to record the user's bytes at once they stand as `copy`.
  static std::string revision_of_bytes(const ConflictedUploadRecord& record, const protocol::SyncItem& copy) {
    return record.bytes_revision.value_or(copy.revision_id);
  }

  // Whether nothing is at the file's place any more: the user deleted it
  // (or its folder) after its bytes were read, and the version went with it.
  bool taken_away(const fs::path& target) {
    auto there = files_.link_info(target);
    return there && !there->has_value();
  }

  // The server's file at the name is this client's own, the user's move of
  // it away still in the queue (the file moved out, and another made at its
  // name): no conflict. That move goes now, the copy takes the name, and
  // both files stay where the user has them, recorded at their revisions.
  // Whether that was so; when a move fails the conflict stands.
  bool takes_the_name_its_own_file_leaves(const ConflictedUploadRecord& record) {
    if (record.item_id || record.moved_from_deleted) return false;
    const size_t slash = record.path.rfind('/');
    const std::string name = slash == std::string::npos ? record.path : record.path.substr(slash + 1);
    auto held = engine_.lock();
    const store::LocalItemState* there = first_live_item_at_path(*held, record.path);
    if (there == nullptr || there->item_id == record.copy.item_id) return false;
    auto& queue = held->pending_mutations();
    const auto queued = std::ranges::find_if(queue, [&](const store::PendingMutationRecord& pending) {
      const auto* move = std::get_if<store::MoveRequest>(&pending.mutation);
      return move != nullptr && move->item_id == there->item_id;
    });
    if (queued == queue.end()) return false;
    const std::string queued_id = queued->mutation_id;
    auto left = engine::move_item(*held, std::get<store::MoveRequest>(queued->mutation));
    if (!left) {
      QZ_LOG_DEBUG(kApplyLogTarget, "the move away from {} could not go before its conflicted copy: {}", record.path,
                   base::format_error_chain(left.error()));
      return false;
    }
    std::erase_if(queue, [&](const store::PendingMutationRecord& pending) { return pending.mutation_id == queued_id; });
    if (auto saved = held->persist_state(); !saved) {
      QZ_LOG_WARN(kApplyLogTarget, "could not save the queue: {}", base::format_error_chain(saved.error()));
    }
    auto named = engine::move_item(*held, store::MoveRequest{.item_id = record.copy.item_id,
                                                             .new_parent_item_id = record.copy.parent_item_id,
                                                             .new_name = name,
                                                             .expected_revision = record.copy.revision_id});
    {
      const auto manifest = state_.manifest->lock();
      const std::string moved_to = store::trim_leading_slashes(left->value.path);
      const auto entry = manifest->entries.find(record.path);
      if (entry != manifest->entries.end() && !manifest->entries.contains(moved_to)) {
        const auto sha256 = entry->second.sha256;
        manifest->record(moved_to, left->value.revision_id, sha256);
      }
      if (named) manifest->record(record.path, revision_of_bytes(record, named->value), record.sha256);
    }
    if (!named) {
      QZ_LOG_WARN(kApplyLogTarget, "could not give {} its name back: {}", record.copy.path,
                  base::format_error_chain(named.error()));
      return false;
    }
    QZ_LOG_INFO(kApplyLogTarget, "{} met the file the user moved away from its name; it takes the name", record.path);
    return true;
  }

  // The server's copy of bytes the user deleted is deleted too, at the
  // revision the upload made: coming down, it would bring the deleted
  // version back. No conflict is left for the user to settle.
  // `copy`: the copy as it stands now (renamed already, at a later revision).
  void drop_copy(const ConflictedUploadRecord& record, const protocol::SyncItem& copy) {
    auto held = engine_.lock();
    auto deleted = engine::delete_item(
        *held, store::DeleteRequest{.item_id = copy.item_id, .expected_revision = copy.revision_id});
    if (!deleted) {
      QZ_LOG_WARN(kApplyLogTarget, "could not delete the conflicted copy '{}' of {}, deleted here: {}",
                  copy.path, record.path, base::format_error_chain(deleted.error()));
      return;
    }
    if (!deleted->value) {
      QZ_LOG_WARN(kApplyLogTarget, "the server did not delete the conflicted copy '{}' of {}, gone here",
                  copy.path, record.path);
      return;
    }
    if (!deleted->saved) {
      QZ_LOG_WARN(kApplyLogTarget, "deleted the conflicted copy '{}' but could not save the state: {}", copy.path,
                  base::format_error_chain(deleted->saved.error()));
    }
    QZ_LOG_INFO(kApplyLogTarget, "{} was deleted or renamed here while it went up: its conflicted copy '{}' goes too",
                record.path, copy.path);
  }

  // The server's copy under this client's conflicted-copy name beside the
  // file, in copy_folder (a name and folder the copy holds already stay;
  // so does the name of `brought`, the user's file there already); the copy
  // as it stands when it cannot be moved.
  protocol::SyncItem rename_copy(const ConflictedUploadRecord& record, const fs::path& target,
                                 const std::optional<fs::path>& brought) {
    auto held = engine_.lock();
    const fs::path wanted = local_conflict_copy_path(
        state_, target,
        [&](const fs::path& candidate) {
          const std::optional<std::string> key = relative_key(root_, candidate);
          if (!key) return false;
          const store::LocalItemState* there = first_live_item_at_path(*held, *key);
          return there != nullptr && there->item_id != record.copy.item_id;
        },
        brought);
    const std::string name = wanted.filename().string();
    const std::string folder = copy_folder(*held, record);
    if (name == record.copy.name && folder == record.copy.parent_item_id) return record.copy;
    auto moved = engine::move_item(*held, store::MoveRequest{.item_id = record.copy.item_id,
                                                             .new_parent_item_id = folder,
                                                             .new_name = name,
                                                             .expected_revision = record.copy.revision_id});
    if (!moved) {
      QZ_LOG_WARN(kApplyLogTarget, "could not rename the conflicted copy '{}' to '{}': {}", record.copy.path, name,
                  base::format_error_chain(moved.error()));
      return record.copy;
    }
    if (!moved->saved) {
      QZ_LOG_WARN(kApplyLogTarget, "renamed the conflicted copy to '{}' but could not save the state: {}", name,
                  base::format_error_chain(moved->saved.error()));
    }
    return std::move(moved->value);
  }

  // The server folder the copy stays in: its own, beside the file where the
  // server has it (in a folder a colleague renamed meanwhile, say). But the
  // server put the copy of a file the user moved away as a colleague
  // deleted it where the item was, a folder the user took the file out of:
  // that copy goes to the folder where the user has the file.
  // requires: `engine` held locked.
  std::string copy_folder(engine::SyncEngine& engine, const ConflictedUploadRecord& record) {
    const size_t slash = record.path.rfind('/');
    if (!record.moved_from_deleted || slash == std::string::npos) return record.copy.parent_item_id;
    return QueuedPaths(engine)
        .live_item_at(std::string_view(record.path).substr(0, slash))
        .value_or(record.copy.parent_item_id);
  }

  // The item the upload was meant for, the server's revision of it and its
  // key, as the engine knows them now (the item at the path when the upload
  // named none, or named one that is gone, or else the item of that name
  // beside the copy where the server has it: a colleague's file in a folder
  // they moved meanwhile); no key when there is no such item.
  struct ServerFile {
    std::string item_id;
    std::string revision_id;
    std::optional<std::string> key;
  };
  ServerFile server_file(const ConflictedUploadRecord& record) {
    auto held = engine_.lock();
    if (record.item_id) {
      const auto& items = held->state().items;
      if (auto found = items.find(*record.item_id); found != items.end() && !found->second.deleted) {
        return {found->second.item_id, found->second.revision_id, std::string(found->second.path)};
      }
    }
    if (const store::LocalItemState* live = first_live_item_at_path(*held, record.path)) {
      return {live->item_id, live->revision_id, record.path};
    }
    const auto& items = held->state().items;
    if (auto copy = items.find(record.copy.item_id); copy != items.end() && !copy->second.deleted) {
      const std::string_view copy_key = copy->second.path.view();
      const size_t slash = copy_key.rfind('/');
      if (slash != std::string_view::npos) {
        const std::string beside = std::string(copy_key.substr(0, slash + 1)) + file_name_of(record.path);
        if (const store::LocalItemState* live = first_live_item_at_path(*held, beside)) {
          return {live->item_id, live->revision_id, beside};
        }
      }
    }
    return {record.item_id.value_or(record.copy.item_id), "", std::nullopt};
  }

  // Where the user is shown the conflict: the server's file where it is now
  // (in a folder a colleague moved meanwhile, or under the name a colleague
  // gave it), which the folder's pass brings it to here; with no such file,
  // its name beside the copy at `copy_key`. The key the bytes were read at
  // may name a folder that is gone.
  static std::string conflict_key(const ServerFile& file, const ConflictedUploadRecord& record,
                                  const std::string& copy_key) {
    if (file.key && !file.key->empty()) return *file.key;
    const size_t slash = copy_key.rfind('/');
    if (slash == std::string::npos) return file_name_of(record.path);
    return copy_key.substr(0, slash + 1) + file_name_of(record.path);
  }

  // Whether the regular file at `target` holds the bytes sent, or bytes
  // the user wrote over them: any but those the manifest records at the
  // file's place, which this client put there.
  bool holds_users_bytes(const ConflictedUploadRecord& record, const fs::path& target) {
    const std::optional<std::string> sha256 = digest_of(target);
    if (!sha256) return false;
    if (same_hash(*sha256, record.sha256)) return true;
    const auto manifest = state_.manifest->lock();
    const auto recorded = manifest->entries.find(record.path);
    return recorded == manifest->entries.end() || !same_hash(*sha256, recorded->second.sha256);
  }

  // The SHA-256 of the regular file at `path`; none when nothing readable
  // is there.
  std::optional<std::string> digest_of(const fs::path& path) {
    auto file = open_local_file(files_, path);
    if (!file || !*file) return std::nullopt;
    auto digest = digest_local_file(**file, path);
    if (!digest) return std::nullopt;
    return std::move(digest->sha256);
  }

  enum class Taken : uint8_t {
    kTaken,          // renamed to the copy's name, and recorded there
    kLeft,           // left where it is
    kGoneMeanwhile,  // nothing at the file's place any more
  };

  // Renames the local file to the copy's name when it holds the user's
  // bytes and nothing is at that name.
  Taken take_local_bytes(const ConflictedUploadRecord& record, const fs::path& target, const fs::path& copy_target,
                         const std::string& copy_key, const std::string& copy_revision) {
    auto there = files_.link_info(copy_target);
    if (!there || there->has_value()) return Taken::kLeft;
    if (!holds_users_bytes(record, target)) return taken_away(target) ? Taken::kGoneMeanwhile : Taken::kLeft;
    {
      OwnWriteWindow hidden(state_);
      hidden.add(target);
      hidden.add(copy_target);
      // The copy stands where the server has the file's folder now: a
      // folder a colleague renamed meanwhile is made here already, the
      // pass moving the rest of its files into it after.
      hidden.add(copy_target.parent_path());
      if (auto made = make_parent_folders(files_, root_, copy_target); !made) {
        QZ_LOG_WARN(kApplyLogTarget, "could not make the folder of the conflicted copy {}: {}", copy_key,
                    base::format_error_chain(made.error()));
        return Taken::kLeft;
      }
      if (auto renamed = files_.rename(target, copy_target); !renamed) {
        if (taken_away(target)) return Taken::kGoneMeanwhile;
        QZ_LOG_WARN(kApplyLogTarget, "could not move {} to its conflicted copy {}: {}", record.path, copy_key,
                    base::format_error_chain(renamed.error()));
        return Taken::kLeft;
      }
      base::ignore_result(files_.sync_folder(copy_target.parent_path()));
      // The folder the file left, when the colleague's move emptied it.
      hidden.add(target.parent_path());
      remove_emptied_folders(files_, root_, target.parent_path(), [&](const std::string& key) {
        return live_item_at_path(engine_, key);
      });
      {
        const auto manifest = state_.manifest->lock();
        manifest->record(copy_key, copy_revision, record.sha256);
        manifest->forget(record.path);
      }
      // The copy and its folder, there once the rename was done, and the
      // folder the file left unless it went with it: a removal of one of
      // them while hidden is the user's (the folder deleted just then),
      // which the watcher passes over.
      std::vector<fs::path> left{copy_target, copy_target.parent_path()};
      if (target.parent_path() != copy_target.parent_path() && stands(target.parent_path())) {
        left.push_back(target.parent_path());
      }
      hidden.close_after_quiet_period();
      note_removed(left);
    }
    // Written to since its bytes were read (a program appending to it, the
    // user saving it again): the change goes up as the copy's next revision.
    // The bytes sent are the copy's already: handed over, they would go up
    // anew once a colleague deleted the copy (or its folder), where the
    // folder's pass is to take them away here.
    if (recheck_ && !holds_bytes_sent(record, copy_target)) recheck_(copy_target, copy_key);
    return Taken::kTaken;
  }

  // The user's file at the copy's name already (conflict_copy_held_already), holding the
  // bytes sent: recorded at the copy's revision, as the rename of the file
  // there would have. The file at the file's own place is the server's, and
  // stays. Whether the manifest changed.
  bool take_brought_bytes(const ConflictedUploadRecord& record, const fs::path& copy_target,
                          const std::string& copy_key, const std::string& copy_revision) {
    if (!holds_bytes_sent(record, copy_target)) return false;
    state_.manifest->lock()->record(copy_key, copy_revision, record.sha256);
    QZ_LOG_DEBUG(kApplyLogTarget, "{} holds the bytes sent for {} already; recorded as its conflicted copy", copy_key,
                 record.path);
    return true;
  }

  // Whether the regular file at `path` holds just the bytes sent.
  bool holds_bytes_sent(const ConflictedUploadRecord& record, const fs::path& path) {
    const std::optional<std::string> sha256 = digest_of(path);
    return sha256 && same_hash(*sha256, record.sha256);
  }

  bool stands(const fs::path& path) {
    auto there = files_.link_info(path);
    return there && there->has_value();
  }

  // Those of `left` that are gone now, the user's removals: a folder after
  // what was in it, the deeper folder first.
  void note_removed(std::vector<fs::path> left) {
    std::stable_sort(left.begin() + (left.empty() ? 0 : 1), left.end(), [](const fs::path& a, const fs::path& b) {
      return std::distance(a.begin(), a.end()) > std::distance(b.begin(), b.end());
    });
    for (const fs::path& path : left) {
      auto there = files_.link_info(path);
      if (!there || there->has_value()) continue;
      std::optional<std::string> key = relative_key(root_, path);
      if (!key || key->empty()) continue;
      QZ_LOG_DEBUG(kApplyLogTarget, "{} was removed here while hidden from the watcher", *key);
      removed_while_hidden_.push_back({path, std::move(*key)});
    }
  }

  const AppState& state_;
  base::FileSystem& files_;
  const engine::SharedEngine& engine_;
  const fs::path& root_;
  const RecheckLocalFile& recheck_;
  std::vector<RemovedWhileHidden> removed_while_hidden_;
};

}  // namespace

std::vector<RemovedWhileHidden> settle_conflicted_uploads(const AppState& state, const engine::SharedEngine& engine,
                                                          const fs::path& sync_root,
                                                          const std::vector<ConflictedUploadRecord>& conflicted,
                                                          const RecheckLocalFile& recheck) {
  if (conflicted.empty()) return {};
  UploadConflict settler(state, engine, sync_root, recheck);
  bool manifest_changed = false;
  for (const ConflictedUploadRecord& record : conflicted) manifest_changed |= settler.settle(record);
  if (manifest_changed) {
    if (auto saved = save_manifest(*state.fs, *state.manifest->lock(), state.data_dir); !saved) {
      QZ_LOG_WARN(kApplyLogTarget, "failed to save manifest: {}", base::format_error_chain(saved.error()));
    }
  }
  if (auto saved = save_conflicts(*state.fs, *state.conflicts->lock(), state.data_dir); !saved) {
    QZ_LOG_WARN("quenzil_tauri_lib::conflict", "failed to persist conflict store: {}",
                base::format_error_chain(saved.error()));
  }
  return std::move(settler.removed_while_hidden());
}

void record_conflicted_uploads_renamed_here(const AppState& state, const engine::SharedEngine& engine,
                                            const fs::path& sync_root,
                                            const std::vector<ConflictedCopyRenamedHere>& renamed) {
  if (renamed.empty()) return;
  const RecheckLocalFile no_recheck;
  UploadConflict settler(state, engine, sync_root, no_recheck);
  for (const ConflictedCopyRenamedHere& record : renamed) settler.record_renamed(record);
  if (auto saved = save_manifest(*state.fs, *state.manifest->lock(), state.data_dir); !saved) {
    QZ_LOG_WARN(kApplyLogTarget, "failed to save manifest: {}", base::format_error_chain(saved.error()));
  }
  if (auto saved = save_conflicts(*state.fs, *state.conflicts->lock(), state.data_dir); !saved) {
    QZ_LOG_WARN("quenzil_tauri_lib::conflict", "failed to persist conflict store: {}",
                base::format_error_chain(saved.error()));
  }
}

}  // namespace quenzil::app
