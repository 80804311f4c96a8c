/*
 * Builds the message texts for data errors found while reading JSON: type, value and length
 * mismatches, missing or duplicate fields and unknown variants, plus how a found string or number
 * is named inside them. Every function builds and returns a new string and keeps no state, so they
 * can be called in any order. float_text starts from the shortest scientific text std::to_chars
 * gives for a double and rewrites it into plain decimal or exponent form.
 */
#include "base/json/error_texts.h"

#include <charconv>

#include "base/quoted_text.h"

namespace quenzil::base::json {

namespace {

std::string found_expected(std::string_view kind, std::string_view found, std::string_view expected) {
  return "invalid " + std::string(kind) + ": " + std::string(found) + ", expected " + std::string(expected);
}

}  // namespace

std::string invalid_type_text(std::string_view found, std::string_view expected) {
  return found_expected("type", found, expected);
}

std::string invalid_value_text(std::string_view found, std::string_view expected) {
  return found_expected("value", found, expected);
}

std::string invalid_length_text(size_t length, std::string_view expected) {
  return "invalid length " + std::to_string(length) + ", expected " + std::string(expected);
}

std::string missing_field_text(std::string_view field) {
  return "missing field `" + std::string(field) + "`";
}

std::string duplicate_field_text(std::string_view field) {
  return "duplicate field `" + std::string(field) + "`";
}

// One variant reads "expected `a`", two read "expected `a` or `b`", and three or more add "one of"
// with commas, e.g. {a, b, c} gives "expected one of `a`, `b`, `c`".
std::string unknown_variant_text(std::string_view word, std::span<const std::string_view> words) {
  std::string text = "unknown variant `" + std::string(word) + "`, ";
  if (words.empty()) return text + "there are no variants";
  text += "expected ";
  if (words.size() == 2) return text + "`" + std::string(words[0]) + "` or `" + std::string(words[1]) + "`";
  if (words.size() > 2) text += "one of ";
  for (size_t k = 0; k < words.size(); ++k) {
    if (k > 0) text += ", ";
    text += "`";
    text += words[k];
    text += "`";
  }
  return text;
}

std::string describe_string(std::string_view content) { return "string " + quote_escaped(content); }

std::string describe_number(const Number& number) {
  switch (number.kind) {
    case Number::Kind::Unsigned: return "integer `" + std::to_string(number.u) + "`";
    case Number::Kind::Signed: return "integer `" + std::to_string(number.i) + "`";
    case Number::Kind::Float: break;
  }
  // The Float case breaks out of the switch to reach this return, so every kind ends in a return.
  return "floating point `" + float_text(number.f) + "`";
}

std::string float_text(double value) {
  char buf[64];
  // Scientific format with no precision gives the fewest digits that read back as the same double,
  // e.g. 1234.5 becomes "1.2345e+03".
  const auto result = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::scientific);
  const std::string_view sci(buf, static_cast<size_t>(result.ptr - buf));
  // sci is "[-]d[.ddd]e±XX": split into the digits and the exponent.
  std::string text;
  size_t i = 0;
  if (sci[i] == '-') {
    text += '-';
    ++i;
  }
  std::string digits;
  for (; i < sci.size() && sci[i] != 'e'; ++i) {
    if (sci[i] != '.') digits += sci[i];
  }
  int exponent = 0;
  // Steps over the 'e' and any '+', which from_chars for integers does not accept; a '-' is parsed
  // as part of the exponent.
  std::from_chars(sci.data() + i + 1 + (sci[i + 1] == '+' ? 1 : 0), sci.data() + sci.size(), exponent);
  const int length = static_cast<int>(digits.size());
  // Example: 1234.5 gives digits "12345" and exponent 3, so length 5, k = -1 and kk = 4, which
  // picks the split branch and yields "1234.5".
  const int k = exponent - (length - 1);  // value = digits * 10^k
  const int kk = length + k;              // 10^(kk-1) <= value < 10^kk
  // Whole values of at most 16 digits get padding zeros and ".0": 1e3 gives digits "1", k = 3, kk
  // = 4, so "1000.0".
  if (k >= 0 && kk <= 16) {
    text += digits;
    text.append(static_cast<size_t>(k), '0');
    text += ".0";
  } else if (kk > 0 && kk <= 16) {
    text += digits.substr(0, static_cast<size_t>(kk));
    text += '.';
    text += digits.substr(static_cast<size_t>(kk));
  } else if (kk > -5 && kk <= 0) {
    text += "0.";
    text.append(static_cast<size_t>(-kk), '0');
    text += digits;
  } else {
    text += digits[0];
    if (length > 1) {
      text += '.';
      text += digits.substr(1);
    }
    text += 'e';
    text += std::to_string(kk - 1);
  }
  return text;
}

}  // namespace quenzil::base::json
