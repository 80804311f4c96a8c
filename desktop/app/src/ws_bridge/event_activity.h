// What the server-event bridge records for a document or lock event: the
// activity entry and the author text its log line shows. Pure; the bridge
// takes the id from the activity log and passes the signed-in user's name.
#pragma once

#include <cstdint>
#include <string_view>

#include "app/src/activity/activity_event.h"
#include "app/src/ws_bridge/server_event.h"

namespace quenzil::app {

// Whether an event's author is the signed-in user: ASCII letters compared
// without regard to case, every other byte exactly.
bool is_same_user(std::string_view author, std::string_view username);

// "uploaded" and "created" are uploads, "deleted" a deletion, any other
// text a change (all compared exactly).
ActivityKind document_activity_kind(std::string_view change_type);
// "acquired" takes the lock; any other text releases it.
ActivityKind lock_activity_kind(std::string_view action);

// The entries, timed by the server's `at` as received, with no detail.
ActivityEvent document_activity(const ServerEvent::DocumentChanged& event, std::string_view username,
                                uint64_t id);
ActivityEvent lock_activity(const ServerEvent::LockChanged& event, std::string_view username,
                            uint64_t id);

}  // namespace quenzil::app
