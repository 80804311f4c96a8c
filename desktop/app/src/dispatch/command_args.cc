/*
 * Looks up one key in a command's argument object and turns its JSON value into a typed result.
 * Each public reader goes through required or optional, which call find and then a reading
 * function. Most reading functions pass through read_value, which reserializes the value and
 * parses it with the JSON reader's value readers. Any failure is wrapped by invalid into the
 * single message format.
 */
#include "app/src/dispatch/command_args.h"

#include "base/json/reader.h"
#include "base/json/value_readers.h"
#include "base/json/writer.h"

namespace quenzil::app {
namespace {

namespace json = base::json;

// Reads `value` with a value reader of the JSON reader: the texts are those
// of the files and answers the client reads, without a position.
template <typename Read>
auto read_value(const nlohmann::ordered_json& value, Read read) {
  // Going through text reuses the readers' own messages, such as "invalid type: null, expected a
  // string". Hiding positions keeps line and column out of the message.
  return json::read_complete(json::to_compact_text(value), read, json::Positions::kHidden);
}

}  // namespace

CommandArgs::CommandArgs(std::string_view command, const std::optional<nlohmann::ordered_json>& args)
    : command_(command), object_(args && args->is_object() ? &*args : nullptr) {}

const nlohmann::ordered_json* CommandArgs::find(std::string_view key, bool null_is_absent) const {
  if (!object_) return nullptr;
  const auto found = object_->find(key);
  if (found == object_->end()) return nullptr;
  // Only the optional readers treat null as absent; the required readers let null reach the
  // reader's type error.
  if (null_is_absent && found->is_null()) return nullptr;
  return &*found;
}

base::Error CommandArgs::invalid(std::string_view key, std::string_view detail) const {
  std::string text = "invalid args `";
  text += key;
  text += "` for command `";
  text += command_;
  text += "`: ";
  text += detail;
  return base::Error(std::move(text));
}

template <typename T, typename Read>
base::Result<T> CommandArgs::required(std::string_view key, Read read) const {
  const nlohmann::ordered_json* value = find(key, false);
  if (!value) {
    // The detail repeats command and key: for command c and key path, it reads "command c missing
    // required key path".
    return std::unexpected(invalid(key, "command " + std::string(command_) +
                                            " missing required key " + std::string(key)));
  }
  base::Result<T> read_value_result = read(*value);
  // The reader's message becomes the detail after the key and command prefix; on success the
  // result is returned unchanged.
  if (!read_value_result) return std::unexpected(invalid(key, read_value_result.error().message()));
  return read_value_result;
}

template <typename T, typename Read>
base::Result<std::optional<T>> CommandArgs::optional(std::string_view key, Read read) const {
  const nlohmann::ordered_json* value = find(key, true);
  // An absent or null key succeeds with an empty optional rather than failing.
  if (!value) return std::optional<T>();
  base::Result<T> read_value_result = read(*value);
  if (!read_value_result) return std::unexpected(invalid(key, read_value_result.error().message()));
  return std::optional<T>(std::move(*read_value_result));
}

base::Result<std::string> CommandArgs::string(std::string_view key) const {
  return required<std::string>(
      key, [](const auto& v) { return read_value(v, json::deserialize_json_string); });
}

base::Result<bool> CommandArgs::boolean(std::string_view key) const {
  return required<bool>(key, [](const auto& v) { return read_value(v, json::deserialize_json_bool); });
}

base::Result<std::vector<std::string>> CommandArgs::strings(std::string_view key) const {
  return required<std::vector<std::string>>(
      key, [](const auto& v) { return read_value(v, json::deserialize_json_string_list); });
}

base::Result<UserSettings> CommandArgs::settings(std::string_view key) const {
  // Settings go to their own reader, which takes the JSON value directly instead of reserialized
  // text.
  return required<UserSettings>(key, [](const auto& v) { return user_settings_from_value(v); });
}

base::Result<std::optional<std::string>> CommandArgs::optional_string(std::string_view key) const {
  return optional<std::string>(
      key, [](const auto& v) { return read_value(v, json::deserialize_json_string); });
}

base::Result<std::optional<uint64_t>> CommandArgs::optional_u64(std::string_view key) const {
  return optional<uint64_t>(key,
                            [](const auto& v) { return read_value(v, json::deserialize_json_u64); });
}

}  // namespace quenzil::app
