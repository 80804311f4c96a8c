// The four notification switches of "settings.json", as the activity
// notifications read them each time they decide on an entry: each key on its
// own, with its default when missing, every other key of the file ignored.
#pragma once

#include <string_view>

#include "base/error.h"

namespace quenzil::app {

struct NotifyFlags {
  bool notify_uploads = true;       // uploaded_remote, updated_remote, deleted_remote
  bool notify_conflicts = true;     // conflict_detected
  bool notify_lock_events = false;  // lock_acquired, lock_released
  bool notify_errors = true;        // sync_error
  bool operator==(const NotifyFlags&) const = default;
};

// Reads the switches from the bytes of "settings.json": an object (other
// keys skipped) or an array of up to four booleans in the order above. A
// switch given twice or not as a boolean, or a text that is not such JSON,
// fails the whole read with the JSON reader's error.
base::Result<NotifyFlags> notify_flags_from_json(std::string_view bytes);

}  // namespace quenzil::app
