#include "app/src/daemon/startup_queued_uploads.h"

#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "app/src/daemon/daemon_log.h"
#include "app/src/daemon/local_change_records.h"
#include "app/src/mirror_uploads/local_change_handling.h"
#include "app/src/mirror_uploads/local_file_content.h"
#include "app/src/mirror_uploads/queued_paths.h"
#include "app/src/ondemand/local_copy.h"
#include "app/src/sync_files/key_paths.h"
#include "app/src/sync_files/link_free_path.h"
#include "base/log/log.h"
#include "base/sha256.h"

namespace quenzil::app {
namespace {

// One queued upload as the start finds it.
struct QueuedFile {
  std::string mutation_id;
  std::string key;
  std::string sha256;  // of the queued bytes
};

std::vector<QueuedFile> queued_files(engine::SyncEngine& engine) {
  std::vector<QueuedFile> out;
  const QueuedPaths moves(engine);
  for (const store::PendingMutationRecord& record : engine.state().pending_mutations) {
    const auto* queued = std::get_if<store::QueuedUpload>(&record.mutation);
    if (queued == nullptr) continue;
    const auto parent = engine.state().items.find(queued->upload.parent_item_id);
    if (parent == engine.state().items.end() || parent->second.deleted) continue;
    const std::string folder = moves.after(parent->second.path);
    out.push_back(QueuedFile{
        .mutation_id = record.mutation_id,
        .key = folder.empty() ? queued->upload.name : folder + "/" + queued->upload.name,
        .sha256 = queued->stored ? queued->stored->sha256 : base::sha256_hex(queued->bytes.text()),
    });
  }
  return out;
}

class QueuedUploadLook {
 public:
  QueuedUploadLook(const DaemonSession& session, const engine::SharedEngine& engine)
      : session_(session), files_(*session.state.fs), engine_(engine), root_(session.auth.sync_root) {}

  QueuedUploadCounts run() {
    std::vector<QueuedFile> queued;
    {
      auto held = engine_.lock(session_.stop_token());
      if (!held) return counts_;
      queued = queued_files(**held);
    }
    for (const QueuedFile& file : queued) {
      if (session_.stop_token().is_cancelled()) break;
      look_at(file);
    }
    if (counts_.renewed + counts_.dropped > 0) {
      QZ_LOG_INFO(kDaemonLogTarget, "start-up look at the queued uploads: {} unchanged, {} changed, {} dropped",
                  counts_.same, counts_.renewed, counts_.dropped);
    }
    return counts_;
  }

 private:
  void look_at(const QueuedFile& file) {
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
    auto held = engine_.lock(session_.stop_token());
    if (!held) return;
    auto& queue = (*held)->pending_mutations();
    const size_t before = queue.size();
    std::erase_if(queue, [&](const store::PendingMutationRecord& record) { return record.mutation_id == file.mutation_id; });
    if (queue.size() == before) return;
    if (auto saved = (*held)->persist_state(); !saved) {
      QZ_LOG_WARN(kDaemonLogTarget, "failed to save the queue: {}", base::format_error_chain(saved.error()));
    }
    ++counts_.dropped;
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
