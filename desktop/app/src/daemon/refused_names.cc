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
// and no type, which no file's own upload is.
bool is_refusal(const store::PendingMutation& mutation) {
  const auto* upload = std::get_if<store::QueuedUpload>(&mutation);
  return upload != nullptr && !upload->stored && upload->bytes.empty() && !upload->upload.item_id &&
         upload->upload.mime_type.empty();
}

// Whether `record` is the refusal of `name` in the folder `parent_item_id`.
bool is_refusal_of(const store::FailedMutationRecord& record, std::string_view parent_item_id, std::string_view name) {
  if (!is_refusal(record.mutation)) return false;
  const store::UploadRequest& upload = std::get<store::QueuedUpload>(record.mutation).upload;
  return upload.parent_item_id == parent_item_id && upload.name == name;
}

// The path of `mutation`'s refused file below the sync folder, its names as
// the file system has them, or none when it is no refusal or its folder is
// unknown.
std::optional<std::string> refusal_path(const engine::SyncEngine& engine, const store::PendingMutation& mutation) {
  if (!is_refusal(mutation)) return std::nullopt;
  const store::UploadRequest& upload = std::get<store::QueuedUpload>(mutation).upload;
  if (upload.parent_item_id.empty()) return upload.name;
  const auto parent = engine.state().items.find(upload.parent_item_id);
  if (parent == engine.state().items.end()) return std::nullopt;
  return parent->second.path.empty() ? upload.name : parent->second.path + "/" + upload.name;
}

// refusal_path as the watcher spells keys ("/" for "\\").
std::optional<std::string> refusal_key(const engine::SyncEngine& engine, const store::PendingMutation& mutation) {
  std::optional<std::string> key = refusal_path(engine, mutation);
  if (key) std::replace(key->begin(), key->end(), '\\', '/');
  return key;
}

// The id of the first live item at `path`, or the empty text.
std::string live_item_id(engine::SyncEngine& engine, std::string_view path) {
  for (const std::string& id : engine.items_at_path(path)) {
    const auto item = engine.state().items.find(id);
    if (item != engine.state().items.end() && !item->second.deleted) return id;
  }
  return {};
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
  const std::optional<std::string> folder_key = relative_key(session.auth.sync_root, path.parent_path());
  QZ_TRY(auto held, engine.lock(session.stop_token()));
  std::string parent;
  if (folder_key) parent = live_item_id(*held, *folder_key);
  // Where the server has no folder, the name is the whole path.
  std::string name = base::utf8::lossy(path.filename().native());
  if (parent.empty() && folder_key && !folder_key->empty()) name = *folder_key + "/" + name;
  for (const store::FailedMutationRecord& record : held->state().failed_mutations) {
    if (is_refusal_of(record, parent, name)) return {};
  }
  QZ_TRY(std::string id, base::new_uuid_v4());
  const uint64_t now = session.state.clock->now_ms();
  held->add_failed_mutation(store::FailedMutationRecord{
      .mutation_id = std::move(id),
      .queued_at_ms = now,
      .attempt_count = 0,
      .last_attempt_at_ms = std::nullopt,
      .failed_at_ms = now,
      .failure_kind = store::FailureKind::Terminal,
      .mutation = store::QueuedUpload{.upload = {.item_id = std::nullopt,
                                                 .parent_item_id = std::move(parent),
                                                 .name = std::move(name),
                                                 .expected_base_revision = std::nullopt,
                                                 .mime_type = {}},
                                      .bytes = {},
                                      .chunk_size = engine::kUploadChunkSize,
                                      .stored = std::nullopt},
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
