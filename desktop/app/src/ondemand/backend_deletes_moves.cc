// CfApiBackend's deletes, moves and renames made in the file manager. Each
// is done on the server before the file manager may go ahead, and gives up
// after a fixed time so that a long sync pass holding the engine cannot hang
// the file manager: the user is told to try again.
#include <fmt/format.h>

#include <string>
#include <utility>

#include "app/src/state_services/item_index_services.h"
#include "app/src/ondemand/cfapi_backend.h"
#include "app/src/ondemand/main_engine.h"
#include "app/src/ondemand/placement_rules.h"
#include "app/src/ondemand/provider_writes.h"
#include "app/src/ondemand/uploads.h"
#include "app/src/ondemand/write_existing_item.h"
#include "app/src/ondemand/write_names.h"
#include "base/log/log.h"
#include "base/rt/cancel.h"
#include "sync-client/src/engine/push.h"

namespace quenzil::app {
namespace {

constexpr uint64_t kDeadlineSeconds = 20;

rt::CancelToken explorer_write_deadline(const AppState& state) {
  return rt::CancelToken::with_timeout(*state.clock, kDeadlineSeconds * 1000);
}

// A failure under `deadline`: the deadline's own text once it has passed,
// whatever the wait or the call it cut short reported.
base::Error deadline_or(const rt::CancelToken& deadline, std::string_view label, base::Error failure) {
  if (!deadline.is_cancelled()) return failure;
  return base::Error(fmt::format("{} timed out after {}s \u2014 Quenzil is busy syncing; try again shortly",
                                 label, kDeadlineSeconds));
}

std::optional<std::string> failure_text(const base::Status& outcome) {
  if (outcome) return std::nullopt;
  return base::format_error_chain(outcome.error());
}

std::optional<std::string> owned(std::optional<std::string_view> text) {
  if (!text || text->empty()) return std::nullopt;
  return std::string(*text);
}

base::Status delete_on_server(const AppState& state, const std::string& item_id,
                              std::optional<std::string> expected_revision,
                              const rt::CancelToken& deadline) {
  QZ_TRY(const engine::SharedEngine shared, main_engine(state));
  QZ_TRY(const engine::SharedEngine::Guard engine, lock_main_engine(shared, deadline));
  if (!expected_revision) {
    const auto& items = engine->state().items;
    if (auto it = items.find(item_id); it != items.end() && !it->second.revision_id.empty()) {
      expected_revision = it->second.revision_id;
    }
  }
  auto deleted = engine::delete_item(
      *engine, store::DeleteRequest{.item_id = item_id, .expected_revision = std::move(expected_revision)});
  if (!deleted) return std::unexpected(write_error("delete_item failed", deleted.error()));
  // The server has deleted it; a failed save still fails the delete.
  if (!deleted->saved) return std::unexpected(write_error("delete_item failed", deleted->saved.error()));
  QZ_LOG_INFO("quenzil_tauri_lib::provider_writes", "provider: deleted {} (existed: {})", item_id,
              deleted->value);
  return {};
}

}  // namespace

base::Status CfApiBackend::delete_item(std::string_view item_id,
                                       std::optional<std::string_view> expected_revision) {
  const std::string id(item_id);
  std::string display_name = item_display_name(state_, id);
  const std::optional<IndexEntry> before = find_item_entry_by_id(state_, id);
  const rt::CancelToken deadline = explorer_write_deadline(state_);
  base::Status outcome = delete_on_server(state_, id, owned(expected_revision), deadline);
  if (!outcome) outcome = std::unexpected(deadline_or(deadline, "delete", std::move(outcome).error()));
  record_provider_write(std::move(display_name), state_, item_operation_key(id), failure_text(outcome),
                        /*conflicted=*/false);
  if (outcome) {
    update_item_index(state_, id);
    // A deleted folder's contents went with it on the server.
    if (before) remove_index_subtree(state_, before->first);
  }
  return outcome;
}

base::Status CfApiBackend::move_item(std::string_view item_id, std::string_view new_path,
                                     std::optional<std::string_view> expected_revision) {
  const std::string id(item_id);
  const SplitPath destination = split_parent(trim_leading_separators(new_path));
  const std::string new_name(destination.name);
  const std::optional<IndexEntry> before = find_item_entry_by_id(state_, id);

  base::Result<WriteResult> written = [&]() -> base::Result<WriteResult> {
    std::optional<std::string> new_parent;
    if (destination.parent) {
      QZ_TRY(new_parent, resolve_parent_folder_item(state_, *destination.parent));
    } else {
      // Only a workspace may stand at the top level: renaming one in place.
      if (!before || before->first.find('/') != std::string::npos) return base::fail(std::string(kTopLevelText));
    }
    const rt::CancelToken deadline = explorer_write_deadline(state_);
    auto moved = write_existing_item(state_,
                                     ExistingItemWrite{.item_id = id,
                                                       .expected_revision = owned(expected_revision),
                                                       .new_name = new_name,
                                                       .new_parent_item_id = std::move(new_parent),
                                                       .local_path = std::nullopt},
                                     deadline);
    if (!moved) return std::unexpected(deadline_or(deadline, "move", std::move(moved).error()));
    return moved;
  }();

  if (written) {
    update_item_index(state_, id);
    index_server_item(state_, written->item);
    // The engine's map moved a folder's contents along; the index's
    // records below it follow, or go when the folder found no new key.
    if (before) {
      if (const std::optional<IndexEntry> after = find_item_entry_by_id(state_, id)) {
        move_index_subtree(state_, before->first, after->first);
      } else {
        remove_index_subtree(state_, before->first);
      }
    }
  }
  std::optional<std::string> error;
  if (!written) error = base::format_error_chain(written.error());
  record_provider_write(new_name, state_, item_operation_key(id), std::move(error),
                        written && written->conflicted_copy);
  if (!written) return std::unexpected(std::move(written).error());
  return {};
}

}  // namespace quenzil::app
