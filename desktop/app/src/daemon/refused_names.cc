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

// Whether `record` is the refusal of `name` in the folder `parent_item_id`.
bool is_refusal_of(const store::FailedMutationRecord& record, std::string_view parent_item_id, std::string_view name) {
  const auto* upload = std::get_if<store::QueuedUpload>(&record.mutation);
  return upload != nullptr && !upload->stored && upload->bytes.empty() && !upload->upload.item_id &&
         upload->upload.parent_item_id == parent_item_id && upload->upload.name == name &&
         name_refusal(upload->upload.name).has_value();
}

// The key of `record`'s refused name as the watcher spells keys ("/" for
// "\"), or none when it is no refusal or its folder is unknown.
std::optional<std::string> refusal_key(const engine::SyncEngine& engine, const store::FailedMutationRecord& record) {
  const auto* upload = std::get_if<store::QueuedUpload>(&record.mutation);
  if (upload == nullptr || upload->stored || !upload->bytes.empty() || upload->upload.item_id) return std::nullopt;
  if (!record.message.starts_with("Quenzil cannot sync ")) return std::nullopt;
  std::string key = upload->upload.name;
  if (!upload->upload.parent_item_id.empty()) {
    const auto parent = engine.state().items.find(upload->upload.parent_item_id);
    if (parent == engine.state().items.end()) return std::nullopt;
    if (!parent->second.path.empty()) key = parent->second.path + "/" + key;
  }
  std::replace(key.begin(), key.end(), '\\', '/');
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

base::Status record_refused_name(const DaemonSession& session, const engine::SharedEngine& engine,
                                 const RefusedName& refused) {
  const std::string name = base::utf8::lossy(refused.path.filename().native());
  const std::optional<std::string> folder_key = relative_key(session.auth.sync_root, refused.path.parent_path());
  QZ_TRY(auto held, engine.lock(session.stop_token()));
  std::string parent;
  if (folder_key) parent = live_item_id(*held, *folder_key);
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
                                                 .name = name,
                                                 .expected_base_revision = std::nullopt,
                                                 .mime_type = {}},
                                      .bytes = {},
                                      .chunk_size = engine::kUploadChunkSize,
                                      .stored = std::nullopt},
      .message = refused.text,
  });
  return held->persist_state();
}

void forget_refused_name(const DaemonSession& session, const engine::SharedEngine& engine, std::string_view key) {
  auto held = engine.lock(session.stop_token());
  if (!held) return;
  std::vector<store::FailedMutationRecord>& failed = (*held)->failed_mutations();
  const size_t before = failed.size();
  std::erase_if(failed, [&](const store::FailedMutationRecord& record) { return refusal_key(**held, record) == key; });
  if (failed.size() != before) base::ignore_result((*held)->persist_state());
}

void give_up_refused_names(engine::SyncEngine& engine) {
  std::vector<store::PendingMutationRecord> refused;
  for (const store::PendingMutationRecord& record : engine.state().pending_mutations) {
    const std::optional<std::string_view> name = new_name_of(record.mutation);
    if (name && name_refusal(*name)) refused.push_back(record);
  }
  if (refused.empty()) return;
  std::erase_if(engine.pending_mutations(), [&](const store::PendingMutationRecord& record) {
    return std::any_of(refused.begin(), refused.end(),
                       [&](const store::PendingMutationRecord& out) { return out.mutation_id == record.mutation_id; });
  });
  const uint64_t now = engine.clock().now_ms();
  for (store::PendingMutationRecord& record : refused) {
    std::string text = *name_refusal(*new_name_of(record.mutation));
    engine.add_failed_mutation(store::FailedMutationRecord{
        .mutation_id = std::move(record.mutation_id),
        .queued_at_ms = record.queued_at_ms,
        .attempt_count = record.attempt_count,
        .last_attempt_at_ms = record.last_attempt_at_ms,
        .failed_at_ms = now,
        .failure_kind = store::FailureKind::Terminal,
        .mutation = std::move(record.mutation),
        .message = std::move(text),
    });
  }
}

}  // namespace quenzil::app
