#include "base/json/writer.h"

namespace quenzil::base::json {

// Strings are valid UTF-8 wherever they enter the client (the reader checks
// them); should one slip through, the writer replaces the bad bytes rather
// than throw, so writing never fails.
std::string to_compact_text(const JsonValue& value) {
  return value.dump(-1, ' ', false, JsonValue::error_handler_t::replace);
}

std::string to_file_text(const JsonValue& value) {
  return value.dump(2, ' ', false, JsonValue::error_handler_t::replace);
}

void append_unique_member(JsonValue& object, std::string key, JsonValue value) {
  // ordered_map is a vector of pairs underneath; its own emplace would scan
  // every earlier member.
  auto& members = object.get_ref<JsonValue::object_t&>();
  static_cast<JsonValue::object_t::Container&>(members).emplace_back(std::move(key), std::move(value));
}

void append_json_string(std::string& out, std::string_view text) {
  out += to_compact_text(JsonValue(std::string(text)));
}

JsonValue optional_value(const std::optional<std::string>& text) {
  if (!text) return nullptr;
  return *text;
}

}  // namespace quenzil::base::json
