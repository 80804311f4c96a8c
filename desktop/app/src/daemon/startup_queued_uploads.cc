#include "app/src/daemon/startup_queued_uploads.h"

#include <algorithm>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "app/src/daemon/daemon_log.h"
#include "app/src/daemon/folders_not_followed.h"
#include "app/src/daemon/local_change_records.h"
#include "app/src/daemon/upload_records.h"
#include "app/src/mirror_uploads/local_change_handling.h"
#include "app/src/mirror_uploads/local_file_content.h"
#include "app/src/mirror_uploads/queued_paths.h"
#include "app/src/ondemand/local_copy.h"
#include "app/src/sync_files/key_paths.h"
#include "app/src/sync_files/link_free_path.h"
#include "base/log/log.h"
#include "sync-client/src/engine/already_applied.h"

namespace quenzil::app {
namespace {

// One queued upload as the start finds it.
// Its folder is taken where it is here: a run that ended after its pull
// took a colleague's move of the folder, before its pass followed it,
// left the folder (and the file) under the old name, as the manifest's
// keys of the folder's files still have it.
struct QueuedFile {
  std::string mutation_id;
  std::string key;         // where the file is in the folder, the queued moves done
  std::string synced_key;  // where the manifest keeps it, the queued moves not done
  std::string sha256;      // of the queued bytes
  bool attempted = false;  // sent before: it may have reached the server
};

std::vector<QueuedFile> queued_files(engine::SyncEngine& engine, const FoldersNotFollowed& folders) {
  std::vector<QueuedFile> out;
  const QueuedPaths moves(engine);
  for (const store::PendingMutationRecord& record : engine.state().pending_mutations) {
    const auto* queued = std::get_if<store::QueuedUpload>(&record.mutation);
    if (queued == nullptr) continue;
    const auto parent = engine.state().items.find(queued->upload.parent_item_id);
    if (parent == engine.state().items.end() || parent->second.deleted) continue;
    const auto joined = [&](const std::string& folder) {
      return folder.empty() ? queued->upload.name : folder + "/" + queued->upload.name;
    };
    out.push_back(QueuedFile{
        .mutation_id = record.mutation_id,
        .key = joined(folders.here(moves.after(parent->second.path))),
        .synced_key = joined(folders.here(parent->second.path)),
        .sha256 = store::queued_content_sha256(*queued),
        .attempted = record.attempt_count > 0,
    });
  }
  return out;
}

class QueuedUploadLook {
 public:
  QueuedUploadLook(const DaemonSession& session, const engine::SharedEngine& engine)
      : session_(session), files_(*session.state.fs), engine_(engine), root_(session.auth.sync_root) {}

  QueuedUploadCounts run() {
    std::vector<std::pair<std::string, ManifestEntry>> entries;
    {
      const auto manifest = session_.state.manifest->lock();
      entries.reserve(manifest->entries.size());
      for (auto [key, entry] : manifest->entries) entries.emplace_back(std::string(key), std::move(entry));
    }
    std::vector<QueuedFile> queued;
    {
      auto held = engine_.lock(session_.stop_token());
      if (!held) return counts_;
      const FoldersNotFollowed folders(**held, entries, [&](const std::string& key) {
        auto there = files_.link_info(local_path_for_key(root_, key));
        return !there || there->has_value();
      });
      queued = queued_files(**held, folders);
    }
    for (const QueuedFile& file : queued) {
      if (session_.stop_token().is_cancelled()) break;
      look_at(file);
    }
    if (counts_.renewed + counts_.dropped + counts_.sent > 0) {
      QZ_LOG_INFO(kDaemonLogTarget,
                  "start-up look at the queued uploads: {} sent already, {} unchanged, {} changed, {} dropped",
                  counts_.sent, counts_.same, counts_.renewed, counts_.dropped);
    }
    return counts_;
  }

 private:
  void look_at(const QueuedFile& file) {
    if (file.attempted && went_through(file)) return;
    auto target = checked_local_path_for_key(root_, file.key);
    if (!target || !refuse_links_on_the_way(files_, root_, *target, file.key)) return;
    auto opened = open_local_file(files_, *target);
    if (!opened) return;
    if (!*opened) {
      QZ_LOG_INFO(kDaemonLogTarget, "'{}' went while Quenzil was not running; its queued upload is dropped", file.key);
      return drop(file);
    }
    auto digest = digest_local_file(**opened, *target);
    if (!digest) return;
    if (same_hash(digest->sha256, file.sha256)) {
      ++counts_.same;
      return;
    }
    if (holds_synced_bytes(file.key, digest->sha256)) {
      QZ_LOG_INFO(kDaemonLogTarget, "'{}' is back at the synced bytes; its queued upload is dropped", file.key);
      return drop(file);
    }
    QZ_LOG_INFO(kDaemonLogTarget, "'{}' changed while Quenzil was not running; its queued upload takes the new bytes",
                file.key);
    auto handed = hand_over_local_file(session_, engine_, *target, file.key);
    if (!handed) {
      QZ_LOG_WARN(kDaemonLogTarget, "failed to enqueue local change: {}", base::format_error_chain(handed.error()));
      record_local_change_failure(session_.state, file.key, handed.error());
      return;
    }
    ++counts_.renewed;
  }

  // Whether the upload, sent by the run that ended, reached the server
  // (asked of it, as the push asks before sending a change again): then it
  // leaves the queue and its revision is recorded as in step, so that the
  // look at the manifest's entries takes the file from there. Recorded
  // where its folder is here: under the path the server moved the folder
  // to, where the folder's pass has not put it yet, the entry names no
  // file, and the look would delete the upload on the server.
  bool went_through(const QueuedFile& file) {
    std::optional<protocol::SyncItem> uploaded;
    {
      auto held = engine_.lock(session_.stop_token());
      if (!held) return false;
      const auto& queue = (*held)->state().pending_mutations;
      const auto record = std::find_if(queue.begin(), queue.end(), [&](const store::PendingMutationRecord& queued) {
        return queued.mutation_id == file.mutation_id;
      });
      if (record == queue.end()) return false;
      auto applied = engine::find_applied_change(**held, record->mutation);
      if (!applied || !*applied || !(*applied)->uploaded) return false;
      // Kept as a conflicted copy, it is no revision of the file: the drain
      // asks again and settles the conflict as for any such answer.
      const auto& commit = (*applied)->commit;
      if (commit && commit->outcome == protocol::kCommitOutcomeConflictedCopy) return false;
      uploaded = std::move((*applied)->uploaded);
    }
    QZ_LOG_INFO(kDaemonLogTarget, "'{}' went up before Quenzil stopped; recorded at the server's revision", file.key);
    take_out(file);
    record_uploads(session_, {UploadRecord{.path = file.synced_key,
                                           .revision_id = uploaded->revision_id,
                                           .sha256 = file.sha256,
                                           .size_bytes = static_cast<uint64_t>(std::max<int64_t>(0, uploaded->size_bytes))}});
    ++counts_.sent;
    return true;
  }

  // Whether the manifest recorded `sha256` for the file at `key` (under the
  // path the server still has while a move of it waits).
  bool holds_synced_bytes(const std::string& key, const std::string& sha256) {
    std::string synced_key = key;
    {
      auto held = engine_.lock(session_.stop_token());
      if (!held) return false;
      synced_key = QueuedPaths(**held).before(key);
    }
    const auto manifest = session_.state.manifest->lock();
    const auto found = manifest->entries.find(synced_key);
    return found != manifest->entries.end() && !found->second.sha256.text().empty() &&
           same_hash(sha256, found->second.sha256);
  }

  void drop(const QueuedFile& file) {
    if (take_out(file)) ++counts_.dropped;
  }

  // The upload out of the queue (its stored content goes with the save).
  bool take_out(const QueuedFile& file) {
    auto held = engine_.lock(session_.stop_token());
    if (!held) return false;
    auto& queue = (*held)->pending_mutations();
    const size_t before = queue.size();
    std::erase_if(queue, [&](const store::PendingMutationRecord& record) { return record.mutation_id == file.mutation_id; });
    if (queue.size() == before) return false;
    if (auto saved = (*held)->persist_state(); !saved) {
      QZ_LOG_WARN(kDaemonLogTarget, "failed to save the queue: {}", base::format_error_chain(saved.error()));
    }
    return true;
  }

  const DaemonSession& session_;
  base::FileSystem& files_;
  const engine::SharedEngine& engine_;
  const std::filesystem::path root_;
  QueuedUploadCounts counts_;
};

}  // namespace

QueuedUploadCounts reconcile_queued_uploads(const DaemonSession& session, const engine::SharedEngine& engine) {
  return QueuedUploadLook(session, engine).run();
}

}  // namespace quenzil::app
