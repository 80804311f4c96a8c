/*
 * Frees one item's local copy through the on-demand file service. It copies the item's record
 * under the engine lock, keeps only hydrated or partial items, resolves the local path, and asks
 * the provider to empty the placeholder. It then marks the item as a placeholder in the engine.
 * The engine is locked twice, briefly, and is not held during the provider call. Cases the service
 * declines become skipped results, while service failures become errors.
 */
#include "app/src/ondemand/service_eviction.h"

#include <fmt/format.h>

#include <filesystem>
#include <optional>
#include <string>

#include "app/src/ondemand/item_local_path.h"
#include "app/src/ondemand/main_engine.h"
#include "app/src/ondemand/ondemand_log.h"
#include "app/src/ondemand/session_handles.h"
#include "base/log/log.h"
#include "sync-client-windows-cfapi/src/names.h"

namespace quenzil::app {
using store::HydrationStatus;

base::Result<EvictResult> free_through_service(const AppState& state, std::string_view item_id) {
  QZ_TRY(const std::filesystem::path root, signed_in_sync_root(state));
  QZ_TRY(const engine::SharedEngine shared, main_engine(state));
  // The record is copied out so that the engine lock is released before any file work starts.
  store::LocalItemState record;
  {
    const auto engine = shared.lock();
    const auto& items = engine->state().items;
    const auto found = items.find(std::string(item_id));
    if (found == items.end()) return base::fail(fmt::format("unknown item {}", item_id));
    record = found->second;
  }
  // Only Partial and Hydrated copies hold local bytes; any other state is skipped, and its state
  // word is given as the reason.
  if (record.hydration_status != HydrationStatus::Partial && record.hydration_status != HydrationStatus::Hydrated) {
    return EvictResult::left_alone(
        item_id, fmt::format("not evictable in state {}", store::hydration_db_word(record.hydration_status)));
  }
  // The sanitized relative path is used both to build the local path and as the key handed to the
  // provider.
  const std::string key = cfapi::sanitize_relative_path(record.path);
  QZ_TRY(const std::filesystem::path local_path, checked_item_path(root, key));

  std::optional<base::Result<cfapi::LocalCopyFreeing>> freed;
  state.cfapi_provider_slot->with_provider([&](const cfapi::CfApiProvider& provider) {
    freed = provider.placeholders().free_local_copy(local_path.string(), key);
  });
  // If with_provider never ran the callback, freed stays empty, which is read as the service not
  // running.
  if (!freed) return EvictResult::left_alone(item_id, "the on-demand file service is not running");
  if (!*freed) return std::unexpected(freed->error().wrap(fmt::format("free up {}", record.path)));
  switch (**freed) {
    case cfapi::LocalCopyFreeing::Freed: break;
    case cfapi::LocalCopyFreeing::KeptLocalEdit:
      return EvictResult::left_alone(item_id, "local copy kept: it holds changes the server does not have yet");
    case cfapi::LocalCopyFreeing::KeptPinned:
      return EvictResult::left_alone(item_id, "local copy kept: always kept on this device");
    case cfapi::LocalCopyFreeing::NotACloudFile:
      return EvictResult::left_alone(item_id, "local copy kept: not a cloud file");
  }
  // Reached only when the service reported Freed.
  if (auto marked = shared.lock()->mark_placeholder(record.item_id); !marked) {
    return std::unexpected(marked.error().wrap("mark_placeholder failed"));
  }
  QZ_LOG_DEBUG(kHydrationLogTarget, "freed up {} ({} bytes) through the file service", record.path,
               record.local_size_bytes);
  // freed_bytes is the size held in the record copied earlier; it is not measured on disk.
  return EvictResult{.item_id = std::string(item_id), .freed_bytes = record.local_size_bytes, .skipped = std::nullopt};
}

}  // namespace quenzil::app
