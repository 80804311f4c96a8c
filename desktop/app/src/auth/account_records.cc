/*
 * Holds one field table per server answer and reads each whole body through it, refusing trailing
 * text, and writes the request bodies and the sign-in options as JSON objects. Readers go through
 * read_complete and read_record with the matching table, except the spaces list, whose top level
 * is an array read as a sequence. The writers set keys in the order the readers' tables list them,
 * so a written record reads back equal.
 */
#include "app/src/auth/account_records.h"

#include "base/json/record.h"
#include "base/json/value_readers.h"

namespace quenzil::app {

using base::Result;
using base::json::JsonValue;
using base::json::Presence;
using base::json::Reader;
using base::json::RecordType;
using base::json::deserialize_json_bool;
using base::json::deserialize_json_i64;
using base::json::deserialize_json_optional;
using base::json::deserialize_json_optional_string;
using base::json::deserialize_json_sequence;
using base::json::deserialize_json_string;
using base::json::field;
using base::json::read_complete;
using base::json::read_record;
using base::json::to_compact_text;

namespace {

// Null gives none; with Presence::kOptional an absent key also gives none.
constexpr auto deserialize_json_optional_i64 = deserialize_json_optional<deserialize_json_i64>;

// The count in the template matches the number of fields listed; the listed order is also the
// order an array body fills them, so ["t1"] reads as a token.
constexpr RecordType<LoginResponse, 1> kLoginResponse{"LoginResponse", {{
    field<&LoginResponse::token, deserialize_json_string>("token"),
}}};

// All four are required: an object without "role" fails at its closing brace, and an array must
// have exactly four elements.
constexpr RecordType<UserProfile, 4> kUserProfile{"UserProfile", {{
    field<&UserProfile::id, deserialize_json_string>("id"),
    field<&UserProfile::username, deserialize_json_string>("username"),
    field<&UserProfile::email, deserialize_json_string>("email"),
    field<&UserProfile::role, deserialize_json_string>("role"),
}}};

constexpr RecordType<ProviderMetadata, 6> kProviderMetadata{"ProviderMetadata", {{
    field<&ProviderMetadata::id, deserialize_json_string>("id"),
    field<&ProviderMetadata::label, deserialize_json_string>("label"),
    field<&ProviderMetadata::icon, deserialize_json_string>("icon"),
    field<&ProviderMetadata::login_path, deserialize_json_string>("login_path"),
    field<&ProviderMetadata::desktop_login_path, deserialize_json_string>("desktop_login_path"),
    field<&ProviderMetadata::configured, deserialize_json_bool>("configured"),
}}};

// A named reader, so deserialize_json_sequence can take it as its template argument for
// "providers".
Result<ProviderMetadata> read_provider(Reader& reader) { return read_record(reader, kProviderMetadata); }

// Every flag and the providers list are required; null is refused for each.
constexpr RecordType<AuthServerConfig, 4> kAuthServerConfig{"AuthServerConfig", {{
    field<&AuthServerConfig::allow_local_auth, deserialize_json_bool>("allow_local_auth"),
    field<&AuthServerConfig::desktop_external_auth_enabled, deserialize_json_bool>(
        "desktop_external_auth_enabled"),
    field<&AuthServerConfig::enable_per_user_watch, deserialize_json_bool>("enable_per_user_watch"),
    field<&AuthServerConfig::providers, deserialize_json_sequence<read_provider>>("providers"),
}}};

// Only the id and name are required; each count and the owner may be absent or null, both giving
// none.
constexpr RecordType<ApiSpace, 5> kApiSpace{"ApiSpace", {{
    field<&ApiSpace::id, deserialize_json_string>("id"),
    field<&ApiSpace::name, deserialize_json_string>("name"),
    field<&ApiSpace::document_count, deserialize_json_optional_i64>("document_count", Presence::kOptional),
    field<&ApiSpace::total_size_bytes, deserialize_json_optional_i64>("total_size_bytes",
                                                                      Presence::kOptional),
    field<&ApiSpace::owner_username, deserialize_json_optional_string>("owner_username",
                                                                       Presence::kOptional),
}}};

// Element reader for the top-level array api_spaces_from_json reads.
Result<ApiSpace> read_space(Reader& reader) { return read_record(reader, kApiSpace); }

// The two counts are required, negative values included; a quota of 0 stays 0, distinct from none.
constexpr RecordType<ApiStorageStats, 3> kApiStorageStats{"ApiStorageStats", {{
    field<&ApiStorageStats::used_bytes, deserialize_json_i64>("used_bytes"),
    field<&ApiStorageStats::file_count, deserialize_json_i64>("file_count"),
    field<&ApiStorageStats::quota_bytes, deserialize_json_optional_i64>("quota_bytes", Presence::kOptional),
}}};

// Reads one record of `type` as the whole body; anything but blanks after it is refused as
// trailing characters.
template <typename T, size_t N>
Result<T> read_whole(std::string_view body, const RecordType<T, N>& type) {
  return read_complete(body, [&](Reader& reader) { return read_record(reader, type); });
}

}  // namespace

// Keys come out in insertion order; the writer escapes quotes, backslashes and tabs, and passes
// UTF-8 bytes as they are.
std::string login_request_to_json(const LoginRequest& request) {
  JsonValue object = JsonValue::object();
  object["username"] = request.username;
  object["password"] = request.password;
  return to_compact_text(object);
}

std::string desktop_exchange_request_to_json(const DesktopExchangeRequest& request) {
  JsonValue object = JsonValue::object();
  object["code"] = request.code;
  return to_compact_text(object);
}

Result<LoginResponse> login_response_from_json(std::string_view body) {
  return read_whole(body, kLoginResponse);
}

Result<UserProfile> user_profile_from_json(std::string_view body) {
  return read_whole(body, kUserProfile);
}

Result<AuthServerConfig> auth_server_config_from_json(std::string_view body) {
  return read_whole(body, kAuthServerConfig);
}

Result<std::vector<ApiSpace>> api_spaces_from_json(std::string_view body) {
  return read_complete(body, deserialize_json_sequence<read_space>);
}

Result<ApiStorageStats> api_storage_stats_from_json(std::string_view body) {
  return read_whole(body, kApiStorageStats);
}

// Each provider is written with all six keys, so the sign-in options reader accepts the result.
JsonValue auth_server_config_to_json(const AuthServerConfig& config) {
  JsonValue providers = JsonValue::array();
  for (const ProviderMetadata& p : config.providers) {
    JsonValue provider = JsonValue::object();
    provider["id"] = p.id;
    provider["label"] = p.label;
    provider["icon"] = p.icon;
    provider["login_path"] = p.login_path;
    provider["desktop_login_path"] = p.desktop_login_path;
    provider["configured"] = p.configured;
    providers.push_back(std::move(provider));
  }
  JsonValue object = JsonValue::object();
  object["allow_local_auth"] = config.allow_local_auth;
  object["desktop_external_auth_enabled"] = config.desktop_external_auth_enabled;
  object["enable_per_user_watch"] = config.enable_per_user_watch;
  object["providers"] = std::move(providers);
  return object;
}

}  // namespace quenzil::app
