// One entry of the activity feed: what happened to which file, by whom and
// where. The daemon, the server-event bridge and the on-demand backend make
// them; the web interface receives them as "sync:activity" and through the
// activity commands, and some become desktop notifications.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace quenzil::app {

enum class ActivityKind : uint8_t {
  kUploadedRemote = 0,
  kUploadedLocal = 1,
  kDeletedRemote = 2,
  kDeletedLocal = 3,
  kMovedLocal = 4,
  kUpdatedRemote = 5,
  kLockAcquired = 6,
  kLockReleased = 7,
  kConflictDetected = 8,
  kSyncError = 9,
  kDaemonStarted = 10,
};

// "uploaded_remote", ... "daemon_started": the kind as the interface gets it.
std::string_view activity_kind_to_str(ActivityKind kind);
// "UploadedRemote", ... "DaemonStarted": the kind as log lines name it.
std::string_view activity_kind_name(ActivityKind kind);

struct ActivityEvent {
  uint64_t id = 0;  // from ActivityLog::take_id: newer entries have higher ids
  std::string at;   // a time text; entries from server events keep the server's
  ActivityKind kind = ActivityKind::kSyncError;
  std::string file_name;
  std::optional<std::string> by_user;
  std::optional<std::string> space_name;
  bool is_mine = false;
  std::optional<std::string> detail;
  bool operator==(const ActivityEvent&) const = default;
};

// The entry as the web interface gets it: id, at, kind, fileName, byUser
// (null when none), spaceName (null when none), isMine, and detail only when
// there is one.
nlohmann::ordered_json activity_event_json(const ActivityEvent& event);

}  // namespace quenzil::app
