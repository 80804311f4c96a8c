// CfApiBackend's uploads of files saved in the file manager.
#include <string>
#include <utility>

#include "app/src/state_services/item_index_services.h"
#include "app/src/ondemand/cfapi_backend.h"
#include "app/src/ondemand/local_content.h"
#include "app/src/ondemand/main_engine.h"
#include "app/src/ondemand/provider_writes.h"
#include "app/src/ondemand/synced_files.h"
#include "app/src/ondemand/write_existing_item.h"
#include "app/src/ondemand/write_names.h"
#include "base/log/log.h"

namespace quenzil::app {
namespace {

using store::HydrationStatus;

// Records in the item's status whether the server holds the bytes of its
// local file: Dirty from the moment a saved file is sent until the server
// has taken it, so a failed or interrupted send leaves the file counted as
// local only (a sign-out keeps it). A status that cannot be saved is logged.
void mark_sent(const AppState& state, std::string_view item_id, bool sent) {
  auto shared = main_engine(state);
  if (!shared) return;
  const auto engine = shared->lock();
  const auto item = engine->state().items.find(std::string(item_id));
  if (item == engine->state().items.end()) return;
  const HydrationStatus now = item->second.hydration_status;
  if (sent && now != HydrationStatus::Dirty) return;
  if (!sent && now == HydrationStatus::Dirty) return;
  if (auto marked = engine->set_hydration_status(item_id, sent ? HydrationStatus::Hydrated : HydrationStatus::Dirty,
                                                 std::nullopt, std::nullopt,
                                                 sent ? "upload_complete" : "upload_start");
      !marked) {
    QZ_LOG_WARN("quenzil_tauri_lib::cfapi_backend", "could not record the upload state of {}: {}", item_id,
                marked.error().message());
  }
}

}  // namespace

base::Result<cfapi::UploadOutcome> CfApiBackend::upload_file(
    std::string_view item_id, std::string_view local_path,
    std::optional<std::string_view> base_revision) {
  const std::string path(local_path);
  // Deleted or moved away since it was closed: nothing to send, and nothing
  // worth reporting.
  if (auto found = state_.fs->info(disk_path(path)); !found || !*found) return cfapi::UploadOutcome::item_gone();

  mark_sent(state_, item_id, false);
  base::Result<WriteResult> written = write_existing_item(
      state_, ExistingItemWrite{.item_id = std::string(item_id),
                                .expected_revision = base_revision.transform(
                                    [](std::string_view revision) { return std::string(revision); }),
                                .new_name = std::nullopt,
                                .new_parent_item_id = std::nullopt,
                                .local_path = path});
  const bool gone = !written && is_item_gone(written.error());
  std::optional<std::string> error;
  if (!written && !gone) error = base::format_error_chain(written.error());
  record_provider_write(item_display_name(state_, item_id, local_path), state_,
                        item_operation_key(item_id), std::move(error),
                        written && written->conflicted_copy);
  if (gone) {
    update_item_index(state_, item_id);
    return cfapi::UploadOutcome::item_gone();
  }
  if (!written) return std::unexpected(std::move(written).error());
  if (written->conflicted_copy) {
    QZ_LOG_WARN("quenzil_tauri_lib::cfapi_backend", "{} was saved as a conflicted copy: {}", path,
                written->conflict_reason);
  }
  // The server kept these bytes under another name: the file stays Dirty.
  if (written->conflicted_copy) return cfapi::UploadOutcome::uploaded(std::nullopt);
  index_server_item(state_, written->item);
  mark_sent(state_, item_id, true);
  // The file holds the bytes of the server's revision now (those sent, or
  // those the server had already).
  record_synced_file(state_, written->item.path, written->item.revision_id, written->item.content_hash);
  if (!written->applied) {
    // The placeholder takes the revision that holds these bytes, which may
    // be newer than its own.
    std::optional<std::string> current;
    if (!written->item.revision_id.empty()) current = written->item.revision_id;
    return cfapi::UploadOutcome::already_current(std::move(current));
  }
  return cfapi::UploadOutcome::uploaded(written->item.revision_id);
}

}  // namespace quenzil::app
