/*
 * Turns a parsed document or lock event into an activity log entry: the change type or action
 * picks the kind, the event's strings are copied in, and is_mine compares the author with the
 * signed-in name.
 */
#include "app/src/ws_bridge/event_activity.h"

#include <string>

#include "base/ascii_case.h"

namespace quenzil::app {

bool is_same_user(std::string_view author, std::string_view username) {
  return base::equals_ignoring_ascii_case(author, username);
}

// Anything not listed, including an empty or differently cased text, falls through to a remote
// update rather than failing.
ActivityKind document_activity_kind(std::string_view change_type) {
  if (change_type == "uploaded" || change_type == "created") return ActivityKind::kUploadedRemote;
  if (change_type == "deleted") return ActivityKind::kDeletedRemote;
  return ActivityKind::kUpdatedRemote;
}

ActivityKind lock_activity_kind(std::string_view action) {
  return action == "acquired" ? ActivityKind::kLockAcquired : ActivityKind::kLockReleased;
}

ActivityEvent document_activity(const ServerEvent::DocumentChanged& event, std::string_view username,
                                uint64_t id) {
  return ActivityEvent{
      .id = id,
      .at = event.at,
      .kind = document_activity_kind(event.change_type),
      .file_name = event.file_name,
      .by_user = event.by_user,
      .space_name = event.space_name,
      .is_mine = is_same_user(event.by_user, username),
      .detail = std::nullopt,
  };
}

// A lock event may carry no username; the && then leaves is_mine false without dereferencing it,
// and by_user stays empty.
ActivityEvent lock_activity(const ServerEvent::LockChanged& event, std::string_view username,
                            uint64_t id) {
  return ActivityEvent{
      .id = id,
      .at = event.at,
      .kind = lock_activity_kind(event.action),
      .file_name = event.file_name,
      .by_user = event.username,
      .space_name = std::nullopt,
      .is_mine = event.username && is_same_user(*event.username, username),
      .detail = std::nullopt,
  };
}

}  // namespace quenzil::app
