// CfApiBackend's uploads of files saved in the file manager.
#include <string>
#include <utility>

#include "app/src/state_services/item_index_services.h"
#include "app/src/ondemand/cfapi_backend.h"
#include "app/src/ondemand/local_content.h"
#include "app/src/ondemand/provider_writes.h"
#include "app/src/ondemand/write_existing_item.h"
#include "app/src/ondemand/write_names.h"
#include "base/log/log.h"

namespace quenzil::app {

base::Result<cfapi::UploadOutcome> CfApiBackend::upload_file(
    std::string_view item_id, std::string_view local_path,
    std::optional<std::string_view> base_revision) {
  const std::string path(local_path);
  // Deleted or moved away since it was closed: nothing to send, and nothing
  // worth reporting.
  if (auto found = state_.fs->info(disk_path(path)); !found || !*found) return cfapi::UploadOutcome::item_gone();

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
  if (written->conflicted_copy) return cfapi::UploadOutcome::uploaded(std::nullopt);
  index_server_item(state_, written->item);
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
