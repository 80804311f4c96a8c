// The user's preferences as "settings.json" holds them: launch at login, the
// bandwidth limits, the four notification switches, the sync mode and the
// storage budget. The start-up reads them once, the preferences window
// reads them with `get_settings` and saves them whole with `save_settings`;
// the activity notifications read only the switches (notify_flags.h).
// Pure: reading and writing the file is settings_file.h.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "app/src/settings/sync_mode.h"
#include "base/error.h"

namespace quenzil::app {

// The fields in the order of the file's keys. A default-made record is the
// record every reader falls back to when the file is missing or does not
// decode: no launch at login (get_settings asks the desktop's entry
// instead), no limits, the switches true, true, false, true, on-demand
// mode, no budget.
struct UserSettings {
  bool launch_at_login = false;      // "launchAtLogin"
  uint64_t download_bps_limit = 0;   // "downloadBpsLimit"; 0 = unlimited
  uint64_t upload_bps_limit = 0;     // "uploadBpsLimit"; 0 = unlimited
  bool notify_uploads = true;        // "notifyUploads"
  bool notify_conflicts = true;      // "notifyConflicts"
  bool notify_lock_events = false;   // "notifyLockEvents"
  bool notify_errors = true;         // "notifyErrors"
  SyncMode sync_mode = SyncMode::kOnDemand;  // "syncMode"; "onDemand" when absent
  uint64_t storage_budget_bytes = 0;  // "storageBudgetBytes"; 0 = no budget, 0 when absent

  bool operator==(const UserSettings&) const = default;
};

// Reads the record from a whole JSON text (the file): an object of the nine
// keys (any other key skipped; the first seven required, each at most
// once) or an array of the nine values in field order (the last two may be
// left off). Strict types: JSON booleans, non-negative integers up to
// 2^64-1, "mirror" or "onDemand" (or {"mirror": null}). Errors are the JSON
// reader's texts with their position: "missing field `launchAtLogin`",
// "duplicate field `…`", "unknown variant `OnDemand`, expected `mirror` or
// `onDemand`", "invalid length 6, expected struct UserSettings with 9
// elements", "invalid type: …", "invalid value: …".
base::Result<UserSettings> user_settings_from_json(std::string_view bytes);

// Reads the record from a JSON value already parsed (the "settings"
// argument of save_settings): the same rules, errors without a position. Any
// value but an object or an array is "invalid type: …, expected struct
// UserSettings".
base::Result<UserSettings> user_settings_from_value(const nlohmann::ordered_json& value);

// The record with its camelCase keys in field order (get_settings answers
// it compact).
nlohmann::ordered_json user_settings_json(const UserSettings& settings);

// The file's text: the nine keys, one a line, indented two spaces, no final
// line break.
std::string user_settings_file_text(const UserSettings& settings);

}  // namespace quenzil::app
