// The backend object and its answers from the item index.
#include "app/src/ondemand/cfapi_backend.h"

#include <utility>

#include "app/src/state_services/item_index_services.h"
#include "app/src/ondemand/main_engine.h"
#include "app/src/ondemand/ondemand_log.h"
#include "app/src/ondemand/placeholder_entries.h"
#include "app/src/ondemand/synced_files.h"
#include "base/log/log.h"
#include "base/rt/mutex.h"

namespace quenzil::app {

// state_ is declared before local_copies_, so it copies `state` before local_copies_ takes it by
// move; reordering those members would leave state_ with the moved-from value.
CfApiBackend::CfApiBackend(AppState state, engine::SharedEngine read_engine)
    : state_(state), read_engine_(std::move(read_engine)), local_copies_(std::move(state)) {}

base::Result<std::vector<cfapi::PlaceholderEntry>> CfApiBackend::list_children(
    std::optional<std::string_view> folder) {
  std::optional<std::string> key;
  if (folder) {
    key = find_item_by_key(state_, *folder);
    // An empty key is turned back into no folder, so it lists the top level just as
    // list_children(std::nullopt) does.
    if (key->empty()) key.reset();
  }
  return listing_entries(children_of_folder(state_, key));
}

base::Result<std::optional<cfapi::PlaceholderEntry>> CfApiBackend::lookup_item(std::string_view path) {
  const std::string key = find_item_by_key(state_, path);
  const std::optional<IndexedItem> record = lookup_item_by_path(state_, key);
  // A path with no index record gives no entry, not an error.
  if (!record) return std::nullopt;
  // The name already on disk, as the caller gave it: not sanitised again.
  const std::string_view name = windows_file_name(path).value_or(path);
  return placeholder_entry(key, *record, std::string(name));
}

bool CfApiBackend::can_dehydrate(std::string_view item_id) {
  const std::optional<IndexedItem> record = find_item_by_id(state_, item_id);
  return record && record->has_local_copy;
}

void CfApiBackend::content_freed(std::string_view item_id) {
  // A read's mark written later would count the freed bytes again.
  local_copies_.flush();
  set_local_copy(state_, item_id, false);
  // Without a main engine only the index mark is cleared.
  auto shared = main_engine(state_);
  if (!shared) return;
  const engine::SharedEngine::Guard engine = shared->lock();
  const auto found = engine->state().items.find(std::string(item_id));
  // An item the engine does not know stops here, after the index has been updated.
  if (found == engine->state().items.end()) return;
  // The manifest entry goes before the status check, so it goes whatever status the engine holds
  // for the item.
  forget_synced_file(state_, found->second.path);
  using store::HydrationStatus;
  const HydrationStatus status = found->second.hydration_status;
  // Any other status is left as it is, so only a copy with local bytes becomes a placeholder.
  if (status != HydrationStatus::Partial && status != HydrationStatus::Hydrated && status != HydrationStatus::Pinned) {
    return;
  }
  // A failed status write is only logged: the index and manifest changes above stand.
  if (auto marked = engine->set_hydration_status(item_id, HydrationStatus::Placeholder, 0, std::nullopt, "dehydrate");
      !marked) {
    QZ_LOG_WARN(kHydrationLogTarget, "could not record that the local copy of {} was freed: {}", found->second.path,
                base::format_error_chain(marked.error()));
  }
}

size_t CfApiBackend::open_read_sessions() const {
  rt::MutexLock lock(sessions_mutex_);
  return read_sessions_.size();
}

}  // namespace quenzil::app
