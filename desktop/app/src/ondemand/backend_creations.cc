// CfApiBackend's creations made in the file manager: a new folder through
// CreateFolder, a new file through an upload streamed from disk, each under
// the placement rules, and the new item put into the index so the provider
// can give the local item its revision.
#include <algorithm>
#include <string>
#include <utility>

#include "app/src/sync_files/mime_types.h"
#include "app/src/state_services/item_index_services.h"
#include "app/src/ondemand/active_operation_guard.h"
#include "app/src/ondemand/cfapi_backend.h"
#include "app/src/ondemand/creation_retries.h"
#include "app/src/ondemand/main_engine.h"
#include "app/src/ondemand/placement_rules.h"
#include "app/src/ondemand/provider_writes.h"
#include "app/src/ondemand/refusal_records.h"
#include "app/src/ondemand/synced_files.h"
#include "app/src/ondemand/uploads.h"
#include "app/src/ondemand/write_names.h"
#include "base/log/log.h"
#include "sync-client/src/engine/folder_create.h"
#include "sync-client-windows-cfapi/src/ignored_names.h"

namespace quenzil::app {
namespace {

constexpr const char* kBackendTarget = "quenzil_tauri_lib::cfapi_backend";
constexpr const char* kWritesTarget = "quenzil_tauri_lib::provider_writes";

// The server has created the item, so the creation stands: reporting it
// failed would make the next close create it once more. The engine's map
// holds the item, and the next save writes it.
void log_failed_save(const std::string& name, const base::Status& saved) {
  if (saved) return;
  QZ_LOG_WARN(kWritesTarget, "provider: created {} on the server, but saving the sync state failed: {}", name,
              base::format_error_chain(saved.error()));
}

// requires: `engine` held locked.
base::Result<WriteResult> create_folder_on_server(engine::SyncEngine& engine, std::string parent_item_id,
                                                  const std::string& name) {
  auto created = engine::create_folder_accepted(engine, std::move(parent_item_id), name);
  if (!created) return std::unexpected(write_error("create_folder failed", created.error()));
  log_failed_save(name, created->saved);
  QZ_LOG_INFO(kWritesTarget, "provider: created folder {}", name);
  return WriteResult{.item = std::move(created->value), .conflict_reason = {}, .conflicted_copy = false,
                     .applied = true};
}

// requires: `engine` held locked.
base::Result<WriteResult> create_file_on_server(const AppState& state, engine::SyncEngine& engine,
                                                std::string parent_item_id, const std::string& name,
                                                const std::optional<std::string>& local_path) {
  if (!local_path) return base::fail("file create requires contents");
  QZ_TRY(const LocalContent content, read_file_contents(*state.fs, *local_path));
  QZ_TRY(engine::Accepted<protocol::CommitUploadResponse> committed,
         send_file_content(engine, state.transfers,
                           store::UploadRequest{.item_id = std::nullopt,
                                                .parent_item_id = std::move(parent_item_id),
                                                .name = name,
                                                .expected_base_revision = std::nullopt,
                                                .mime_type = std::string(mime_type_for(*local_path))},
                           content, name));
  log_failed_save(name, committed.saved);
  QZ_LOG_INFO(kWritesTarget, "provider: created file {} ({} bytes)", name, content.size());
  return commit_outcome_item(std::move(committed.value), name);
}

// The reason of the refused folder that holds `path`, as the failed list
// has it: a creation inside it fails for that reason, not for a folder the
// server is yet to send.
std::optional<std::string> refused_folder_reason_above(const AppState& state, std::string_view path) {
  auto shared = main_engine(state);
  if (!shared) return std::nullopt;
  std::string key(path);
  std::replace(key.begin(), key.end(), '\\', '/');
  const engine::SharedEngine::Guard engine = shared->lock();
  return refused_folder_reason(*engine, key);
}

base::Result<WriteResult> create_on_server(const AppState& state, std::string parent_item_id,
                                           const std::string& name,
                                           const std::optional<std::string>& local_path, bool is_folder) {
  QZ_TRY(const engine::SharedEngine shared, main_engine(state));
  const engine::SharedEngine::Guard engine = shared.lock();
  if (is_folder) return create_folder_on_server(*engine, std::move(parent_item_id), name);
  return create_file_on_server(state, *engine, std::move(parent_item_id), name, local_path);
}

}  // namespace

base::Result<std::optional<std::string>> CfApiBackend::create_item(
    std::string_view path, std::optional<std::string_view> local_path, bool is_folder) {
  const std::string_view trimmed = trim_leading_separators(path);
  const SplitPath split = split_parent(trimmed);
  const std::string name(split.name);
  if (name.empty()) return base::fail("cannot create item with empty name");
  if (cfapi::is_ignored_name(name)) {
    QZ_LOG_DEBUG(kBackendTarget, "provider: refusing to create transient file '{}'", name);
    return std::nullopt;
  }
  const std::string key = create_operation_key(trimmed);
  const std::optional<std::string> local =
      local_path.transform([](std::string_view text) { return std::string(text); });
  // Only content makes a running transfer worth showing. It runs until a
  // failed creation waits to be tried again: the status never reads done
  // in between.
  std::optional<ActiveOperationGuard> running;
  if (local) running.emplace(state_);

  base::Result<WriteResult> created = [&]() -> base::Result<WriteResult> {
    base::Result<std::string> parent = resolve_parent_folder_item(state_, split.parent.value_or(""));
    if (!parent) {
      if (std::optional<std::string> inside = refused_folder_reason_above(state_, trimmed)) {
        return base::fail(std::move(*inside));
      }
      return std::unexpected(std::move(parent).error());
    }
    std::string parent_item_id = std::move(*parent);
    if (std::optional<std::string_view> refusal = check_placement(state_, parent_item_id, is_folder)) {
      return base::fail(std::string(*refusal));
    }
    return create_on_server(state_, std::move(parent_item_id), name, local, is_folder);
  }();

  std::optional<std::string> error;
  if (!created) error = base::format_error_chain(created.error());
  const bool refused = record_provider_creation(state_, trimmed, is_folder, error);
  note_creation(state_, trimmed, created ? nullptr : &created.error(), refused);
  running.reset();
  record_provider_write(name, state_, key, std::move(error), created && created->conflicted_copy);
  if (!created) return std::unexpected(std::move(created).error());
  if (created->conflicted_copy) {
    QZ_LOG_WARN(kBackendTarget, "provider: '{}' was created as a conflicted copy: {}", name,
                created->conflict_reason);
  }
  index_server_item(state_, created->item);
  // The new file's bytes are the server's first revision (a conflicted
  // copy's item is the server's name for them, which the file does not have).
  if (!is_folder && !created->conflicted_copy) {
    record_synced_file(state_, created->item.path, created->item.revision_id, created->item.content_hash);
  }
  return std::move(created->item.revision_id);
}

void CfApiBackend::item_left(std::string_view path) { forget_provider_refusals(state_, trim_leading_separators(path)); }

}  // namespace quenzil::app
