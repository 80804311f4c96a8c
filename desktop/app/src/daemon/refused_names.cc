#include "app/src/daemon/refused_names.h"

#include <fmt/format.h>

#include <algorithm>
#include <utility>
#include <variant>
#include <vector>

#include "app/src/ondemand/placement_rules.h"
#include "app/src/sync_files/key_paths.h"
#include "base/utf8/decode.h"
#include "base/uuid.h"
#include "sync-client/src/engine/upload_chunks.h"

namespace quenzil::app {
namespace {

namespace fs = std::filesystem;

// The name a change would give its item on the server, if it gives one.
std::optional<std::string_view> new_name_of(const store::PendingMutation& mutation) {
  if (const auto* upload = std::get_if<store::QueuedUpload>(&mutation)) {
    // An update keeps the server's own name.
    if (upload->upload.item_id) return std::nullopt;
    return upload->upload.name;
  }
  if (const auto* folder = std::get_if<store::CreateFolderInput>(&mutation)) return folder->name;
  if (const auto* move = std::get_if<store::MoveRequest>(&mutation)) return move->new_name;
  return std::nullopt;
}

// Whether `mutation` is a refusal: a new file's upload with nothing to send
// and no type, which no file's own upload is, or a folder creation with no
// folder to make it in, which no creation the session queues is.
bool is_refusal(const store::PendingMutation& mutation) {
  if (const auto* folder = std::get_if<store::CreateFolderInput>(&mutation)) return folder->parent_item_id.empty();
  const auto* upload = std::get_if<store::QueuedUpload>(&mutation);
  return upload != nullptr && !upload->stored && upload->bytes.empty() && !upload->upload.item_id &&
         upload->upload.mime_type.empty();
}

// The folder item and the name a refusal names.
std::pair<std::string_view, std::string_view> refused_place(const store::PendingMutation& mutation) {
  if (const auto* folder = std::get_if<store::CreateFolderInput>(&mutation)) return {folder->parent_item_id, folder->name};
  const store::UploadRequest& upload = std::get<store::QueuedUpload>(mutation).upload;
  return {upload.parent_item_id, upload.name};
}

// The path of `mutation`'s refused file below the sync folder, its names as
// the file system has them, or none when it is no refusal or its folder is
// unknown.
std::optional<std::string> refusal_path(const engine::SyncEngine& engine, const store::PendingMutation& mutation) {
  if (!is_refusal(mutation)) return std::nullopt;
  const auto [parent_item_id, name] = refused_place(mutation);
  if (parent_item_id.empty()) return std::string(name);
  const auto parent = engine.state().items.find(std::string(parent_item_id));
  if (parent == engine.state().items.end()) return std::nullopt;
  return parent->second.path.empty() ? std::string(name) : parent->second.path + "/" + std::string(name);
}

// refusal_path as the watcher spells keys ("/" for "\\").
std::optional<std::string> refusal_key(const engine::SyncEngine& engine, const store::PendingMutation& mutation) {
  std::optional<std::string> key = refusal_path(engine, mutation);
  if (key) std::replace(key->begin(), key->end(), '\\', '/');
  return key;
}

}  // namespace

std::optional<RefusedName> refused_name_below(const fs::path& root, const fs::path& path) {
  const fs::path relative = path.lexically_relative(root);
  if (relative.empty() || relative.native().starts_with("..")) return std::nullopt;
  fs::path reached = root;
  for (const fs::path& part : relative) {
    if (part.empty() || part == ".") continue;
    reached /= part;
    if (auto text = name_refusal(part.native())) return RefusedName{reached, std::move(*text)};
  }
  return std::nullopt;
}

base::Status record_refusal(const DaemonSession& session, const engine::SharedEngine& engine, const fs::path& path,
                            std::string text) {
  const fs::path relative = path.lexically_relative(session.auth.sync_root);
  if (relative.empty() || relative == "." || relative.native().starts_with("..")) return {};
  // Named by its whole path below the sync folder, its names as the file
  // system has them, with no server folder: the path is what the user finds
  // it by, and it holds whatever the server's folders do meanwhile.
  std::string name = base::utf8::lossy(relative.native());
  std::string key = name;
  std::replace(key.begin(), key.end(), '\\', '/');
  const auto found = session.state.fs->link_info(path);
  const bool is_folder = found && found->has_value() && (*found)->type == base::FileType::kFolder;
  QZ_TRY(auto held, engine.lock(session.stop_token()));
  for (const store::FailedMutationRecord& record : held->state().failed_mutations) {
    if (refusal_key(*held, record.mutation) == key) return {};
  }
  QZ_TRY(std::string id, base::new_uuid_v4());
  const uint64_t now = session.state.clock->now_ms();
  store::PendingMutation refused =
      is_folder ? store::PendingMutation(store::CreateFolderInput{.parent_item_id = {}, .name = std::move(name)})
                : store::PendingMutation(store::QueuedUpload{.upload = {.item_id = std::nullopt,
                                                                        .parent_item_id = {},
                                                                        .name = std::move(name),
                                                                        .expected_base_revision = std::nullopt,
                                                                        .mime_type = {}},
                                                             .bytes = {},
                                                             .chunk_size = engine::kUploadChunkSize,
                                                             .stored = std::nullopt});
  held->add_failed_mutation(store::FailedMutationRecord{
      .mutation_id = std::move(id),
      .queued_at_ms = now,
      .attempt_count = 0,
      .last_attempt_at_ms = std::nullopt,
      .failed_at_ms = now,
      .failure_kind = store::FailureKind::Terminal,
      .mutation = std::move(refused),
      .message = std::move(text),
  });
  return held->persist_state();
}

base::Status record_refused_name(const DaemonSession& session, const engine::SharedEngine& engine,
                                 const RefusedName& refused) {
  return record_refusal(session, engine, refused.path, refused.text);
}

void forget_refused_name(const DaemonSession& session, const engine::SharedEngine& engine, std::string_view key) {
  auto held = engine.lock(session.stop_token());
  if (!held) return;
  std::vector<store::FailedMutationRecord>& failed = (*held)->failed_mutations();
  const size_t before = failed.size();
  std::erase_if(failed,
                [&](const store::FailedMutationRecord& record) { return refusal_key(**held, record.mutation) == key; });
  if (failed.size() != before) base::ignore_result((*held)->persist_state());
}

void forget_vanished_refusals(const DaemonSession& session, const engine::SharedEngine& engine) {
  auto held = engine.lock(session.stop_token());
  if (!held) return;
  std::vector<store::FailedMutationRecord>& failed = (*held)->failed_mutations();
  const size_t before = failed.size();
  std::erase_if(failed, [&](const store::FailedMutationRecord& record) {
    const std::optional<std::string> path = refusal_path(**held, record.mutation);
    if (!path) return false;
    auto found = session.state.fs->link_info(local_path_for_key(session.auth.sync_root, *path));
    return found && !*found;
  });
  if (failed.size() != before) base::ignore_result((*held)->persist_state());
}

void give_up_refused_names(engine::SyncEngine& engine) {
  std::vector<store::PendingMutationRecord> refused;
  for (const store::PendingMutationRecord& record : engine.state().pending_mutations) {
    const std::optional<std::string_view> name = new_name_of(record.mutation);
    if (is_refusal(record.mutation) || (name && name_refusal(*name))) refused.push_back(record);
  }
  if (refused.empty()) return;
  std::erase_if(engine.pending_mutations(), [&](const store::PendingMutationRecord& record) {
    return std::any_of(refused.begin(), refused.end(),
                       [&](const store::PendingMutationRecord& out) { return out.mutation_id == record.mutation_id; });
  });
  const uint64_t now = engine.clock().now_ms();
  for (store::PendingMutationRecord& record : refused) {
    // A refusal put back keeps its own text.
    std::optional<std::string> text = is_refusal(record.mutation) ? record.last_error : std::nullopt;
    if (!text) text = name_refusal(*new_name_of(record.mutation));
    if (!text) text = std::string();
    engine.add_failed_mutation(store::FailedMutationRecord{
        .mutation_id = std::move(record.mutation_id),
        .queued_at_ms = record.queued_at_ms,
        .attempt_count = record.attempt_count,
        .last_attempt_at_ms = record.last_attempt_at_ms,
        .failed_at_ms = now,
        .failure_kind = store::FailureKind::Terminal,
        .mutation = std::move(record.mutation),
        .message = std::move(*text),
    });
  }
}

}  // namespace quenzil::app
