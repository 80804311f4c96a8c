/*
 * Turns an activity kind into its interface text or its log name by indexing one table with the
 * enum's value. It also builds the interface's JSON form of an event.
 */
#include "app/src/activity/activity_event.h"

#include <array>

#include "base/json/writer.h"

namespace quenzil::app {
namespace {

struct KindNames {
  std::string_view text;
  std::string_view name;
};

// Rows stand at the index of their kind's numeric value, 0 to 10; a row moved out of that order
// names the wrong kind.
constexpr std::array<KindNames, 11> kKindNames{{
    {"uploaded_remote", "UploadedRemote"},
    {"uploaded_local", "UploadedLocal"},
    {"deleted_remote", "DeletedRemote"},
    {"deleted_local", "DeletedLocal"},
    {"moved_local", "MovedLocal"},
    {"updated_remote", "UpdatedRemote"},
    {"lock_acquired", "LockAcquired"},
    {"lock_released", "LockReleased"},
    {"conflict_detected", "ConflictDetected"},
    {"sync_error", "SyncError"},
    {"daemon_started", "DaemonStarted"},
}};

}  // namespace

std::string_view activity_kind_to_str(ActivityKind kind) {
  return kKindNames[static_cast<size_t>(kind)].text;
}

std::string_view activity_kind_name(ActivityKind kind) {
  return kKindNames[static_cast<size_t>(kind)].name;
}

nlohmann::ordered_json activity_event_json(const ActivityEvent& event) {
  // ordered_json keeps keys in the order written, so the dump lists them just as here.
  nlohmann::ordered_json json = {
      {"id", event.id},
      {"at", event.at},
      {"kind", activity_kind_to_str(event.kind)},
      {"fileName", event.file_name},
      {"byUser", base::json::optional_value(event.by_user)},
      {"spaceName", base::json::optional_value(event.space_name)},
      {"isMine", event.is_mine},
  };
  // Unlike byUser and spaceName, a missing detail leaves the key out rather than writing null.
  if (event.detail) json["detail"] = *event.detail;
  return json;
}

}  // namespace quenzil::app
