/*
 * Implements the value readers. Each one peeks at the first character of the next value to decide
 * between reading it and failing with an invalid-type error that names what was found, then
 * consumes it through the Reader. The integer readers share read_integer and read_unsigned, which
 * separate type errors (floats) from range errors (negative or too wide). Variant readers accept a
 * bare word or a one-key object, and begin_json_variant and end_json_variant bracket the object
 * form so a caller can read the value between them.
 */
#include "base/json/value_readers.h"

#include <limits>

#include "base/json/error_texts.h"

namespace quenzil::base::json {
namespace {

// Reads a number for an integer reader; anything else is invalid type.
Result<Number> read_integer(Reader& reader, std::string_view expected) {
  QZ_TRY(const char c, reader.peek_value());
  // Only a '-' or a digit can start a number; anything else is described by invalid_type from the
  // peeked value, so null gives "invalid type: null, expected u64".
  if (c != '-' && (c < '0' || c > '9')) return fail(reader.invalid_type(expected));
  QZ_TRY(const Number n, reader.read_number());
  // Fractions, exponents, "-0" and integers too large for 64 bits all arrive as Float, so "2e3" is
  // a type error even though its value is whole.
  if (n.kind == Number::Kind::Float) {
    return fail(reader.error(invalid_type_text(describe_number(n), expected)));
  }
  return n;
}

template <typename U>
Result<U> read_unsigned(Reader& reader, std::string_view expected) {
  QZ_TRY(const Number n, read_integer(reader, expected));
  // Negative integers arrive as Signed and non-negative ones fill n.u, so a Signed value is out of
  // range for an unsigned reader; 256 read as u8 fails here.
  if (n.kind == Number::Kind::Signed || n.u > std::numeric_limits<U>::max()) {
    return fail(reader.error(invalid_value_text(describe_number(n), expected)));
  }
  return static_cast<U>(n.u);
}

}  // namespace

Result<std::string> deserialize_json_string(Reader& reader) {
  QZ_TRY(const char c, reader.peek_value());
  if (c != '"') return fail(reader.invalid_type("a string"));
  QZ_TRY(const std::string_view text, reader.read_string());
  // read_string gives a view, which is copied here into an owned string.
  return std::string(text);
}

Result<bool> deserialize_json_bool(Reader& reader) {
  QZ_TRY(const char c, reader.peek_value());
  if (c == 't') {
    // Only the first character is checked before read_literal, which itself reports partial or
    // wrong words such as "tru" or "trux".
    QZ_TRY_VOID(reader.read_literal("true"));
    return true;
  }
  if (c == 'f') {
    QZ_TRY_VOID(reader.read_literal("false"));
    return false;
  }
  return fail(reader.invalid_type("a boolean"));
}

Result<uint64_t> deserialize_json_u64(Reader& reader) { return read_unsigned<uint64_t>(reader, "u64"); }
Result<uint32_t> deserialize_json_u32(Reader& reader) { return read_unsigned<uint32_t>(reader, "u32"); }
Result<uint8_t> deserialize_json_u8(Reader& reader) { return read_unsigned<uint8_t>(reader, "u8"); }

Result<int64_t> deserialize_json_i64(Reader& reader) {
  QZ_TRY(const Number n, read_integer(reader, "i64"));
  if (n.kind == Number::Kind::Signed) return n.i;
  // 9223372036854775808 is one above INT64_MAX and is refused as an invalid value, while
  // "-9223372036854775808" arrives as Signed and passes.
  if (n.u > static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) {
    return fail(reader.error(invalid_value_text(describe_number(n), "i64")));
  }
  return static_cast<int64_t>(n.u);
}

Result<std::filesystem::path> deserialize_json_path(Reader& reader) {
  QZ_TRY(const char c, reader.peek_value());
  if (c != '"') return fail(reader.invalid_type("path string"));
  QZ_TRY(const std::string_view text, reader.read_string());
  return std::filesystem::path(text);
}

Result<std::vector<std::string>> deserialize_json_string_list(Reader& reader) {
  return deserialize_json_sequence<deserialize_json_string>(reader);
}

Result<std::vector<uint8_t>> deserialize_json_byte_list(Reader& reader) {
  return deserialize_json_sequence<deserialize_json_u8>(reader);
}

Result<std::optional<bool>> deserialize_json_optional_bool(Reader& reader) {
  return deserialize_json_optional<deserialize_json_bool>(reader);
}

Status deserialize_json_unit(Reader& reader) {
  QZ_TRY(const char c, reader.peek_value());
  if (c != 'n') return fail(reader.invalid_type("unit"));
  return reader.read_literal("null");
}

namespace {

Result<size_t> match_word(Reader& reader, std::span<const std::string_view> words) {
  QZ_TRY(const char c, reader.peek_value());
  if (c != '"') return fail(reader.invalid_type("variant identifier"));
  QZ_TRY(const std::string_view word, reader.read_string());
  for (size_t k = 0; k < words.size(); ++k) {
    // The comparison is exact, so "terminal" does not match "Terminal".
    if (words[k] == word) return k;
  }
  return fail(reader.error(unknown_variant_text(word, words)));
}

}  // namespace

Result<size_t> deserialize_json_variant_word(Reader& reader, std::span<const std::string_view> words) {
  return match_word(reader, words);
}

Result<VariantTag> begin_json_variant(Reader& reader, std::span<const std::string_view> words) {
  QZ_TRY(const char c, reader.peek_value());
  if (c == '"') {
    QZ_TRY(const size_t index, match_word(reader, words));
    return VariantTag{index, false};
  }
  // Only a string or an object can start a variant, and this error is placed at the peeked
  // character rather than after it.
  if (c != '{') return fail(reader.peek_error("expected value"));
  QZ_TRY_VOID(reader.enter_container());
  // The key is read by match_word, not next_key, so a non-string key is reported as an invalid
  // type, "variant identifier".
  QZ_TRY(const size_t index, match_word(reader, words));
  QZ_TRY_VOID(reader.read_colon());
  return VariantTag{index, true};
}

Status end_json_variant(Reader& reader, const VariantTag& tag) {
  if (!tag.in_object) return {};
  const auto c = reader.peek_token();
  if (!c) return fail(reader.error("EOF while parsing an object"));
  // A second key, or anything other than '}' after the value, is refused.
  if (*c != '}') return fail(reader.error("expected value"));
  return reader.leave_object();
}

Result<size_t> deserialize_json_unit_variant(Reader& reader, std::span<const std::string_view> words) {
  QZ_TRY(const VariantTag tag, begin_json_variant(reader, words));
  // In the object form the value must be null, so {"Terminal":1} fails inside
  // deserialize_json_unit.
  if (tag.in_object) {
    QZ_TRY_VOID(deserialize_json_unit(reader));
    QZ_TRY_VOID(end_json_variant(reader, tag));
  }
  return tag.index;
}

}  // namespace quenzil::base::json
