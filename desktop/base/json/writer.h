// Text of JSON values built with nlohmann::ordered_json, in the client's two
// layouts: compact (database columns, answers) and indented (files).
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace quenzil::base::json {

using JsonValue = nlohmann::ordered_json;

// No whitespace at all.
std::string to_compact_text(const JsonValue& value);
// Two-space indent, one member or element per line, "{}" and "[]" for empty
// containers, no final newline.
std::string to_file_text(const JsonValue& value);

// Appends a member without looking for an earlier one of the same key (a
// linear search in an ordered object); for keys known to be unique, such
// as those of a map.
void append_unique_member(JsonValue& object, std::string key, JsonValue value);

// Appends `text` as a JSON string, as both layouts write it: for files too
// large to build as a value first.
void append_json_string(std::string& out, std::string_view text);
// null when absent.
JsonValue optional_value(const std::optional<std::string>& text);

}  // namespace quenzil::base::json
