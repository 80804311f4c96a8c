/*
 * Reads and writes the account record behind "auth.json": the reader is strict and takes one whole
 * JSON object through a single field table; the writer refuses a sync root whose bytes are not
 * UTF-8, since JSON text must be, and otherwise builds the object with every key present.
 * auth_config_to_json is the value builder followed by file text formatting, so both writers share
 * the check.
 */
#include "app/src/auth/auth_config.h"

#include "base/json/record.h"
#include "base/json/value_readers.h"
#include "base/json/writer.h"
#include "base/utf8/decode.h"

namespace quenzil::app {

using base::json::JsonValue;
using base::json::Presence;
using base::json::Reader;
using base::json::RecordType;
using base::json::deserialize_json_optional_bool;
using base::json::deserialize_json_optional_string;
using base::json::deserialize_json_path;
using base::json::deserialize_json_string;
using base::json::deserialize_json_string_list;
using base::json::field;
using base::json::optional_value;
using base::json::read_complete;
using base::json::read_record;
using base::json::to_file_text;

namespace {

// "grpc_url" and "telemetry_enabled" may be absent or null, giving none; an absent
// "selected_space_ids" gives the member's default, while null is not accepted for it.
constexpr RecordType<AuthConfig, 10> kAuthConfig{"AuthConfig", {{
    field<&AuthConfig::server_url, deserialize_json_string>("server_url"),
    field<&AuthConfig::grpc_url, deserialize_json_optional_string>("grpc_url", Presence::kOptional),
    field<&AuthConfig::bearer_token, deserialize_json_string>("bearer_token"),
    field<&AuthConfig::username, deserialize_json_string>("username"),
    field<&AuthConfig::user_email, deserialize_json_string>("user_email"),
    field<&AuthConfig::device_id, deserialize_json_string>("device_id"),
    field<&AuthConfig::device_name, deserialize_json_string>("device_name"),
    field<&AuthConfig::sync_root, deserialize_json_path>("sync_root"),
    field<&AuthConfig::selected_space_ids, deserialize_json_string_list>("selected_space_ids",
                                                                         Presence::kDefaulted),
    field<&AuthConfig::telemetry_enabled, deserialize_json_optional_bool>("telemetry_enabled",
                                                                          Presence::kOptional),
}}};

}  // namespace

base::Result<AuthConfig> auth_config_from_json(std::string_view text) {
  return read_complete(text, [](Reader& reader) { return read_record(reader, kAuthConfig); });
}

base::Result<std::string> auth_config_to_json(const AuthConfig& config) {
  // A sync root that is not UTF-8 fails here, and no text is produced.
  QZ_TRY(const JsonValue value, auth_config_to_json_value(config));
  return to_file_text(value);
}

base::Result<JsonValue> auth_config_to_json_value(const AuthConfig& config) {
  const std::string& root = config.sync_root.native();
  // Checked before anything is built, so a failure returns only the error.
  if (!base::utf8::is_valid(root)) return base::fail("path contains invalid UTF-8 characters");
  JsonValue object = JsonValue::object();
  object["server_url"] = config.server_url;
  object["grpc_url"] = optional_value(config.grpc_url);
  object["bearer_token"] = config.bearer_token;
  object["username"] = config.username;
  object["user_email"] = config.user_email;
  object["device_id"] = config.device_id;
  object["device_name"] = config.device_name;
  object["sync_root"] = root;
  object["selected_space_ids"] = config.selected_space_ids;
  // None is written as null, which the reader takes back as none.
  object["telemetry_enabled"] =
      config.telemetry_enabled ? JsonValue(*config.telemetry_enabled) : JsonValue(nullptr);
  return object;
}

}  // namespace quenzil::app
