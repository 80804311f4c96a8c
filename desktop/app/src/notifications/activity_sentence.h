// The title and body of the desktop notification for an activity entry.
// Pure; the activity notifications call it for the entries the user's
// switches let through.
#pragma once

#include <string>
#include <utility>

#include "app/src/activity/activity_event.h"

namespace quenzil::app {

struct NotificationText {
  std::string title;
  std::string body;
  bool operator==(const NotificationText&) const = default;
};

// Made for every kind, also for those that never notify ("Quenzil" and
// "<file> — sync event").
NotificationText activity_sentence(const ActivityEvent& entry);

}  // namespace quenzil::app
