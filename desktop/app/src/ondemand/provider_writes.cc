/*
 * Records the outcome of the provider's writes and creations for the user. record_provider_write
 * keeps a set of failing operation keys in AppState, so a failure reports to the activity list
 * only once until a success clears its key. record_provider_creation and forget_provider_refusals
 * keep the main engine's refusal records in step while holding its lock. Each time those records
 * change, they persist the engine state and wake the daemon.
 */
#include "app/src/ondemand/provider_writes.h"

#include <algorithm>
#include <memory>

#include "app/src/notifications/activity_notifications.h"
#include "app/src/ondemand/main_engine.h"
#include "app/src/ondemand/placement_rules.h"
#include "app/src/ondemand/refusal_records.h"
#include "base/log/log.h"

namespace quenzil::app {
namespace {

constexpr const char* kWritesTarget = "quenzil_tauri_lib::provider_writes";

// The reason a creation's failure shows in the failed list, when it is one
// that lasts until the user moves the item.
std::optional<std::string> lasting_refusal(std::string_view error_text) {
  std::optional<std::string> shown = placement_error_message(error_text);
  // A could-not-match failure may clear once the folder arrives from the server, so it is not
  // recorded as lasting.
  if (shown && shown->starts_with("Quenzil could not match ")) return std::nullopt;
  return shown;
}

}  // namespace

// The "item:" and "create:" prefixes keep an item id and a created path from ever forming the same
// key.
std::string item_operation_key(std::string_view item_id) {
  std::string key = "item:";
  key += item_id;
  return key;
}

std::string create_operation_key(std::string_view path) {
  std::string key = "create:";
  key += path;
  return key;
}

void record_provider_write(std::string display_name, const AppState& state, std::string_view key,
                           std::optional<std::string> error, bool conflicted) {
  const std::optional<std::shared_ptr<AppHandle>> handle = state.app_handle_slot->get();
  // Without an app handle nothing is recorded, not even the clearing of an earlier failure.
  if (!handle) return;
  if (!error) {
    // A success clears the key, so the next failure of the same operation reports again.
    state.failing_provider_writes->lock()->erase(std::string(key));
    if (conflicted) {
      record_activity_and_notify(**handle, state, ActivityKind::kConflictDetected, std::move(display_name),
                                 /*is_mine=*/false, std::nullopt);
    }
    return;
  }
  {
    // The insert decides: of two failures at once, only one reports.
    auto failing = state.failing_provider_writes->lock();
    if (!failing->emplace(key).second) return;
  }
  // The activity carries the text the user can act on, or nothing when the error holds none.
  record_activity_and_notify(**handle, state, ActivityKind::kSyncError, std::move(display_name),
                             /*is_mine=*/false, placement_error_message(*error));
}

bool record_provider_creation(const AppState& state, std::string_view path, bool is_folder,
                              const std::optional<std::string>& error) {
  auto shared = main_engine(state);
  if (!shared) return false;
  std::string key(path);
  // The refusal text and the lookups use '/' separators, while add_refusal stores the path as the
  // caller gave it.
  std::replace(key.begin(), key.end(), '\\', '/');
  const engine::SharedEngine::Guard engine = shared->lock();
  std::optional<std::string> reason;
  if (error) {
    // Inside a folder the server refused, nothing can be made until the
    // folder moves: the folder's reason is this item's too.
    reason = lasting_refusal(*error);
    if (!reason) reason = refused_folder_reason(*engine, key);
    // An error that is neither a lasting refusal nor inside a refused folder changes no record and
    // returns false.
    if (!reason) return false;
  }
  base::Status saved;
  if (reason) {
    const std::string text = refusal_text(key, is_folder, *reason);
    auto added = add_refusal(*engine, std::string(path), is_folder, text, state.clock->now_ms());
    if (!added) {
      saved = std::unexpected(std::move(added.error()));
    } else if (*added) {
      saved = engine->persist_state();
      state.daemon_wake->notify_one();
    }
  } else if (drop_refusals_at(*engine, key)) {
    saved = engine->persist_state();
    state.daemon_wake->notify_one();
  }
  if (!saved) {
    QZ_LOG_WARN(kWritesTarget, "provider: failed to record that '{}' cannot sync: {}", key,
                base::format_error_chain(saved.error()));
  }
  // True when a refusal holds the creation back, including when saving that refusal failed.
  return reason.has_value();
}

void forget_provider_refusals(const AppState& state, std::string_view path) {
  auto shared = main_engine(state);
  if (!shared) return;
  std::string key(path);
  std::replace(key.begin(), key.end(), '\\', '/');
  const engine::SharedEngine::Guard engine = shared->lock();
  // When nothing was dropped, there is nothing to save and no wake.
  if (!drop_refusals_within(*engine, key)) return;
  if (base::Status saved = engine->persist_state(); !saved) {
    QZ_LOG_WARN(kWritesTarget, "provider: failed to save that '{}' left the failed list: {}", key,
                base::format_error_chain(saved.error()));
  }
  state.daemon_wake->notify_one();
}

}  // namespace quenzil::app
