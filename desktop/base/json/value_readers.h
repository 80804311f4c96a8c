// The shared value readers: each reads one JSON value at the reader's
// position and gives it or the reader's error. Record tables (record.h) and
// the readers of the client's files and server answers are built from them.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "base/error.h"
#include "base/json/reader.h"

namespace quenzil::base::json {

Result<std::string> deserialize_json_string(Reader& reader);
Result<bool> deserialize_json_bool(Reader& reader);
Result<uint64_t> deserialize_json_u64(Reader& reader);
Result<int64_t> deserialize_json_i64(Reader& reader);
Result<uint32_t> deserialize_json_u32(Reader& reader);
Result<uint8_t> deserialize_json_u8(Reader& reader);
Result<std::filesystem::path> deserialize_json_path(Reader& reader);
Result<std::vector<std::string>> deserialize_json_string_list(Reader& reader);
Result<std::vector<uint8_t>> deserialize_json_byte_list(Reader& reader);
Result<std::optional<bool>> deserialize_json_optional_bool(Reader& reader);
// null, the one value of a unit.
Status deserialize_json_unit(Reader& reader);

// A value or null (null gives nothing); `Read` reads the value.
template <auto Read>
auto deserialize_json_optional(Reader& reader)
    -> Result<std::optional<typename decltype(Read(reader))::value_type>> {
  using Value = typename decltype(Read(reader))::value_type;
  QZ_TRY(const char c, reader.peek_value());
  if (c == 'n') {
    QZ_TRY_VOID(reader.read_literal("null"));
    return std::optional<Value>();
  }
  QZ_TRY(auto value, Read(reader));
  return std::optional<Value>(std::move(value));
}

inline constexpr auto deserialize_json_optional_string = deserialize_json_optional<deserialize_json_string>;
inline constexpr auto deserialize_json_optional_u64 = deserialize_json_optional<deserialize_json_u64>;

// Calls `read_element(reader)` (giving a Status) for each element of an
// array; anything but an array is invalid type, "a sequence".
template <typename F>
Status for_each_json_element(Reader& reader, F&& read_element) {
  QZ_TRY(const char c, reader.peek_value());
  if (c != '[') return fail(reader.invalid_type("a sequence"));
  QZ_TRY_VOID(reader.enter_container());
  bool first = true;
  for (;;) {
    QZ_TRY(const bool more, reader.has_next_element(first));
    if (!more) break;
    QZ_TRY_VOID(read_element(reader));
  }
  return reader.leave_array();
}

// An array read element by element with `Read`, stopping at the first error.
template <auto Read>
auto deserialize_json_sequence(Reader& reader)
    -> Result<std::vector<typename decltype(Read(reader))::value_type>> {
  std::vector<typename decltype(Read(reader))::value_type> values;
  QZ_TRY_VOID(for_each_json_element(reader, [&](Reader& r) -> Status {
    QZ_TRY(auto value, Read(r));
    values.push_back(std::move(value));
    return {};
  }));
  return values;
}

// Calls `read_entry(key, reader)` (giving a Status) with the reader at each
// member's value; anything but an object is invalid type, "a map".
template <typename F>
Status for_each_json_member(Reader& reader, F&& read_entry) {
  QZ_TRY(const char c, reader.peek_value());
  if (c != '{') return fail(reader.invalid_type("a map"));
  QZ_TRY_VOID(reader.enter_container());
  bool first = true;
  std::string key;
  for (;;) {
    QZ_TRY(const auto next, reader.next_key(first));
    if (!next) break;
    key.assign(*next);
    QZ_TRY_VOID(reader.read_colon());
    QZ_TRY_VOID(read_entry(std::as_const(key), reader));
  }
  return reader.leave_object();
}

// Words of an enumeration whose JSON form is its variant's name.
// A JSON string holding one of `words`; another word is "unknown variant";
// not a string: invalid type, "variant identifier". Gives the word's index.
Result<size_t> deserialize_json_variant_word(Reader& reader, std::span<const std::string_view> words);

// The opening of a value of a tagged enumeration: either a bare word (a JSON
// string) or an object whose one key is the word, up to that key's ':'.
struct VariantTag {
  size_t index = 0;
  bool in_object = false;  // the value follows; end_json_variant closes it
};
Result<VariantTag> begin_json_variant(Reader& reader, std::span<const std::string_view> words);
// After the variant's value: the object must end here ("expected value").
Status end_json_variant(Reader& reader, const VariantTag& tag);

// A variant without a value: the word as a string, or {"word": null}.
Result<size_t> deserialize_json_unit_variant(Reader& reader, std::span<const std::string_view> words);

// A variant with a value, {"word": value}; `read_value(index, reader)`
// reads the value. A bare word is the type error of a unit variant.
template <typename F>
auto deserialize_json_newtype_variant(Reader& reader, std::span<const std::string_view> words,
                                      F&& read_value) -> decltype(read_value(size_t{}, reader)) {
  QZ_TRY(const VariantTag tag, begin_json_variant(reader, words));
  if (!tag.in_object) return fail(reader.error("invalid type: unit variant, expected newtype variant"));
  QZ_TRY(auto value, read_value(tag.index, reader));
  QZ_TRY_VOID(end_json_variant(reader, tag));
  return value;
}

}  // namespace quenzil::base::json
