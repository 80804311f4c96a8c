/*
 * Decodes only the four notification switches from the settings text, through the shared JSON
 * record reader. A file that the full UserSettings reader would refuse can therefore still give
 * its switches.
 */
#include "app/src/settings/notify_flags.h"

#include "base/json/reader.h"
#include "base/json/record.h"
#include "base/json/value_readers.h"

namespace quenzil::app {
namespace {

namespace json = base::json;

// Every field is kDefaulted, so a missing key keeps its NotifyFlags default. Keys not listed in
// this table are skipped by the record reader.
constexpr json::RecordType<NotifyFlags, 4> kNotifyFlags{
    "NotifyFlags",
    {{
        json::field<&NotifyFlags::notify_uploads, json::deserialize_json_bool>(
            "notifyUploads", json::Presence::kDefaulted),
        json::field<&NotifyFlags::notify_conflicts, json::deserialize_json_bool>(
            "notifyConflicts", json::Presence::kDefaulted),
        json::field<&NotifyFlags::notify_lock_events, json::deserialize_json_bool>(
            "notifyLockEvents", json::Presence::kDefaulted),
        json::field<&NotifyFlags::notify_errors, json::deserialize_json_bool>(
            "notifyErrors", json::Presence::kDefaulted),
    }}};

}  // namespace

base::Result<NotifyFlags> notify_flags_from_json(std::string_view bytes) {
  // read_complete refuses any text left after the record, apart from whitespace.
  return json::read_complete(bytes, [](json::Reader& reader) {
    return json::read_record(reader, kNotifyFlags);
  });
}

}  // namespace quenzil::app
