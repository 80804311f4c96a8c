// The texts of the JSON reader's data errors, in the forms every reader of
// the client's files and server answers shares ("invalid type: ...",
// "missing field `x`", ...). The reader adds the position.
#pragma once

#include <cstddef>
#include <span>
#include <string>
#include <string_view>

#include "base/json/reader.h"

namespace quenzil::base::json {

std::string invalid_type_text(std::string_view found, std::string_view expected);
std::string invalid_value_text(std::string_view found, std::string_view expected);
std::string invalid_length_text(size_t length, std::string_view expected);
std::string missing_field_text(std::string_view field);
std::string duplicate_field_text(std::string_view field);
// "unknown variant `w`, expected `a` or `b`" / "... expected one of `a`, `b`, `c`".
std::string unknown_variant_text(std::string_view word, std::span<const std::string_view> words);

// How a found value is named in those texts: string "a\"b", integer `5`,
// floating point `1.0`.
std::string describe_string(std::string_view text);
std::string describe_number(const Number& number);
// Shortest text that reads back as `value`: 1.0, 0.001, 1e300, 1.5e-7.
std::string float_text(double value);

}  // namespace quenzil::base::json
