/*
 * Converts UserSettings to and from JSON. One record reader serves both the file's text and a
 * value already parsed, and one builder fixes the key order for both the compact answer and the
 * pretty file text. The record table lists the nine keys in field order, and that order is also
 * the order in which the array form is read.
 */
#include "app/src/settings/user_settings.h"

#include <array>

#include "base/json/reader.h"
#include "base/json/record.h"
#include "base/json/value_readers.h"
#include "base/json/writer.h"

namespace quenzil::app {
namespace {

namespace json = base::json;

// A word's position in this array is its SyncMode value, 0 for mirror and 1 for onDemand. The cast
// in read_sync_mode relies on this matching the enum's numbering.
constexpr std::array<std::string_view, 2> kSyncModeWords = {"mirror", "onDemand"};

// "mirror", "onDemand", or the same as {"word": null}.
base::Result<SyncMode> read_sync_mode(json::Reader& reader) {
  QZ_TRY(const size_t index, json::deserialize_json_unit_variant(reader, kSyncModeWords));
  return static_cast<SyncMode>(index);
}

// Only syncMode and storageBudgetBytes are kDefaulted. The first seven have no presence given, and
// a missing one fails as a missing field.
constexpr json::RecordType<UserSettings, 9> kUserSettings{
    "UserSettings",
    {{
        json::field<&UserSettings::launch_at_login, json::deserialize_json_bool>("launchAtLogin"),
        json::field<&UserSettings::download_bps_limit, json::deserialize_json_u64>(
            "downloadBpsLimit"),
        json::field<&UserSettings::upload_bps_limit, json::deserialize_json_u64>("uploadBpsLimit"),
        json::field<&UserSettings::notify_uploads, json::deserialize_json_bool>("notifyUploads"),
        json::field<&UserSettings::notify_conflicts, json::deserialize_json_bool>(
            "notifyConflicts"),
        json::field<&UserSettings::notify_lock_events, json::deserialize_json_bool>(
            "notifyLockEvents"),
        json::field<&UserSettings::notify_errors, json::deserialize_json_bool>("notifyErrors"),
        json::field<&UserSettings::sync_mode, read_sync_mode>("syncMode",
                                                              json::Presence::kDefaulted),
        json::field<&UserSettings::storage_budget_bytes, json::deserialize_json_u64>(
            "storageBudgetBytes", json::Presence::kDefaulted),
    }}};

base::Result<UserSettings> read_user_settings(json::Reader& reader) {
  // The fields absent from the text keep the defaults of the record.
  UserSettings settings;
  // read_record_into writes into the record made just above, which is how the defaulted fields
  // keep their struct values.
  QZ_TRY_VOID(json::read_record_into(reader, kUserSettings, settings));
  return settings;
}

}  // namespace

base::Result<UserSettings> user_settings_from_json(std::string_view bytes) {
  return json::read_complete(bytes, read_user_settings);
}

base::Result<UserSettings> user_settings_from_value(const nlohmann::ordered_json& value) {
  // The value came from JSON text and goes back to it exactly (every number
  // keeps its kind), so one reader serves the file and the argument.
  return json::read_complete(json::to_compact_text(value), read_user_settings,
                             json::Positions::kHidden);
}

nlohmann::ordered_json user_settings_json(const UserSettings& settings) {
  // The keys follow the record table's order, and ordered_json keeps that order when dumped.
  // sync_mode is written as its JSON word so that it reads back through read_sync_mode.
  return nlohmann::ordered_json{
      {"launchAtLogin", settings.launch_at_login},
      {"downloadBpsLimit", settings.download_bps_limit},
      {"uploadBpsLimit", settings.upload_bps_limit},
      {"notifyUploads", settings.notify_uploads},
      {"notifyConflicts", settings.notify_conflicts},
      {"notifyLockEvents", settings.notify_lock_events},
      {"notifyErrors", settings.notify_errors},
      {"syncMode", sync_mode_json_text(settings.sync_mode)},
      {"storageBudgetBytes", settings.storage_budget_bytes},
  };
}

std::string user_settings_file_text(const UserSettings& settings) {
  return json::to_file_text(user_settings_json(settings));
}

}  // namespace quenzil::app
