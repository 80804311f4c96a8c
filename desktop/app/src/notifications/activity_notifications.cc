/*
 * Records activity entries and turns those of other users into desktop notifications.
 * record_activity takes the next id from the activity log, stamps the time from the state's clock,
 * stores the entry and emits it as "sync:activity". notify_activity rereads the settings file on
 * every call, picks the switch for the entry's kind and, when it is on, builds the text with
 * activity_sentence and shows a toast. Nothing is cached, so a switch changed on disk applies from
 * the next entry.
 */
#include "app/src/notifications/activity_notifications.h"

#include "app/src/notifications/activity_sentence.h"
#include "app/src/paths/paths.h"
#include "app/src/notifications/show_toast.h"
#include "app/src/settings/notify_flags.h"
#include "base/files.h"
#include "base/log/log.h"
#include "base/rfc3339_text.h"

namespace quenzil::app {
namespace {

// A file being rewritten at this moment may read short and fail to decode:
// that one read takes the defaults.
NotifyFlags read_notify_flags(const AppState& state) {
  auto bytes = base::read_whole_file(*state.fs, settings_path(state.data_dir));
  // A missing or unreadable file gives the default flags, and so does JSON that fails to decode.
  if (!bytes) return NotifyFlags{};
  return notify_flags_from_json(*bytes).value_or(NotifyFlags{});
}

// The switch that governs `kind`; none for kinds that never notify.
std::optional<bool> switch_for(ActivityKind kind, const NotifyFlags& flags) {
  switch (kind) {
    case ActivityKind::kUploadedRemote:
    case ActivityKind::kDeletedRemote:
    case ActivityKind::kUpdatedRemote:
      return flags.notify_uploads;
    case ActivityKind::kLockAcquired:
    case ActivityKind::kLockReleased:
      return flags.notify_lock_events;
    case ActivityKind::kConflictDetected:
      return flags.notify_conflicts;
    case ActivityKind::kSyncError:
      return flags.notify_errors;
    // Local actions, moves and daemon kinds have no switch, so they never notify whatever the
    // settings say.
    default:
      return std::nullopt;
  }
}

}  // namespace

void notify_activity(AppHandle& handle, const AppState& state, const ActivityEvent& entry) {
  // Checked before the settings are read, so the user's own entries cost no file read.
  if (entry.is_mine) return;
  const std::optional<bool> on = switch_for(entry.kind, read_notify_flags(state));
  if (!on || !*on) return;
  const NotificationText text = activity_sentence(entry);
  QZ_LOG_DEBUG("quenzil_tauri_lib::notifications", "notification: {} — {}: {}",
               activity_kind_name(entry.kind), text.title, text.body);
  show_toast(handle, text.title, text.body);
}

ActivityEvent record_activity(AppHandle& handle, const AppState& state, ActivityKind kind, std::string file_name,
                              bool is_mine, std::optional<std::string> detail) {
  ActivityEvent entry;
  entry.id = state.activity_log->take_id();
  // The time comes from the state's clock, not the system clock, so a manual clock fixes the
  // stamp.
  entry.at = base::rfc3339_now(*state.clock);
  entry.kind = kind;
  entry.file_name = std::move(file_name);
  entry.is_mine = is_mine;
  entry.detail = std::move(detail);
  state.activity_log->push(entry);
  emit_json_event(handle, "sync:activity", activity_event_json(entry));
  return entry;
}

void record_activity_and_notify(AppHandle& handle, const AppState& state, ActivityKind kind,
                                std::string file_name, bool is_mine,
                                std::optional<std::string> detail) {
  // The entry that was recorded is the one notified, so the toast uses the same file name and
  // detail. The recording and the emitted event happen even when no toast follows.
  notify_activity(handle, state,
                  record_activity(handle, state, kind, std::move(file_name), is_mine, std::move(detail)));
}

}  // namespace quenzil::app
