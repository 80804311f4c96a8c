/*
 * Builds a notification's title and body from an activity entry, reading nothing but the entry.
 * Remote adds, deletions and updates name the actor and the file with its space. Check-outs and
 * check-ins name the actor and the bare file. Conflicts, sync errors and every other kind use
 * fixed titles.
 */
#include "app/src/notifications/activity_sentence.h"

#include <fmt/format.h>

namespace quenzil::app {
namespace {

std::string actor(const ActivityEvent& entry) {
  // A missing and an empty user name both become "Someone".
  return entry.by_user && !entry.by_user->empty() ? *entry.by_user : "Someone";
}

// The file with " · <space>" when the entry names a space.
std::string file_in_space(const ActivityEvent& entry) {
  // Only a missing space leaves the bare name; a present but empty one still gets the separator.
  if (!entry.space_name) return entry.file_name;
  return fmt::format("{} \u00B7 {}", entry.file_name, *entry.space_name);
}

}  // namespace

NotificationText activity_sentence(const ActivityEvent& entry) {
  switch (entry.kind) {
    case ActivityKind::kUploadedRemote:
      return {fmt::format("{} added a file", actor(entry)), file_in_space(entry)};
    case ActivityKind::kDeletedRemote:
      return {fmt::format("{} deleted a file", actor(entry)), file_in_space(entry)};
    case ActivityKind::kUpdatedRemote:
      return {fmt::format("{} updated a file", actor(entry)), file_in_space(entry)};
    case ActivityKind::kLockAcquired:
      return {fmt::format("{} checked out a file", actor(entry)), entry.file_name};
    case ActivityKind::kLockReleased:
      return {fmt::format("{} checked in a file", actor(entry)), entry.file_name};
    case ActivityKind::kConflictDetected:
      return {"Sync conflict", fmt::format("{} needs attention", entry.file_name)};
    case ActivityKind::kSyncError:
      // With a detail, the body is the detail. Without one, both title and body are generic.
      if (entry.detail) return {fmt::format("Can't sync {}", entry.file_name), *entry.detail};
      return {"Quenzil sync error", fmt::format("Could not sync {}", entry.file_name)};
    default:
      return {"Quenzil", fmt::format("{} \u2014 sync event", entry.file_name)};
  }
}

}  // namespace quenzil::app
