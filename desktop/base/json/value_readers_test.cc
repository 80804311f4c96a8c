/*
 * Tests the value readers and the error texts they use, each case pairing a JSON text with either
 * the rendered value or the full error message. outcome runs a reader over the whole text through
 * read_complete and renders a success with a show function, so a single string comparison checks
 * the value, the error kind and the position. The integer table reads every text as both u64 and
 * i64, so the two ranges can be compared side by side.
 */
#include "base/json/value_readers.h"

#include <gtest/gtest.h>

#include <array>
#include <string>

#include "base/json/error_texts.h"

namespace quenzil::base::json {
namespace {

// Reads `text` with `read` and gives the value rendered by `show`, or the
// error text.
template <typename F, typename S>
std::string outcome(std::string_view text, F read, S show) {
  // read_complete also fails on text left after the value, so each case covers the whole input.
  const auto value = read_complete(text, read);
  if (!value) return "error: " + value.error().message();
  return show(*value);
}

std::string show_u64(uint64_t v) { return std::to_string(v); }
std::string show_i64(int64_t v) { return std::to_string(v); }

TEST(ValueReaders, IntegersKeepTheirRangeAndRefuseFractions) {
  struct Case { std::string text; std::string want_u64; std::string want_i64; };
  // 18446744073709551615 is the largest u64, so it fits u64 but not i64. One more no longer fits
  // in 64 bits and is read as floating point, which makes it a type error rather than a value
  // error. "-0" is floating point too, so neither reader accepts it.
  const Case cases[] = {
      {"0", "0", "0"},
      {"18446744073709551615", "18446744073709551615",
       "error: invalid value: integer `18446744073709551615`, expected i64 at line 1 column 20"},
      {"18446744073709551616",
       "error: invalid type: floating point `1.8446744073709552e19`, expected u64 at line 1 column 20",
       "error: invalid type: floating point `1.8446744073709552e19`, expected i64 at line 1 column 20"},
      {"9223372036854775807", "9223372036854775807", "9223372036854775807"},
      {"9223372036854775808", "9223372036854775808",
       "error: invalid value: integer `9223372036854775808`, expected i64 at line 1 column 19"},
      {"-1", "error: invalid value: integer `-1`, expected u64 at line 1 column 2", "-1"},
      {"-9223372036854775808", "error: invalid value: integer `-9223372036854775808`, expected u64 at line 1 column 20",
       "-9223372036854775808"},
      {"-0", "error: invalid type: floating point `-0.0`, expected u64 at line 1 column 2",
       "error: invalid type: floating point `-0.0`, expected i64 at line 1 column 2"},
      {"1.0", "error: invalid type: floating point `1.0`, expected u64 at line 1 column 3",
       "error: invalid type: floating point `1.0`, expected i64 at line 1 column 3"},
      {"2e3", "error: invalid type: floating point `2000.0`, expected u64 at line 1 column 3",
       "error: invalid type: floating point `2000.0`, expected i64 at line 1 column 3"},
      {"\"5\"", "error: invalid type: string \"5\", expected u64 at line 1 column 3",
       "error: invalid type: string \"5\", expected i64 at line 1 column 3"},
      {"null", "error: invalid type: null, expected u64 at line 1 column 4",
       "error: invalid type: null, expected i64 at line 1 column 4"},
      {"[1]", "error: invalid type: sequence, expected u64 at line 1 column 0",
       "error: invalid type: sequence, expected i64 at line 1 column 0"},
  };
  // For "[1]" the expected error carries column 0, unlike scalars, whose errors point at their
  // last character.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(outcome(c.text, deserialize_json_u64, show_u64), c.want_u64);
    EXPECT_EQ(outcome(c.text, deserialize_json_i64, show_i64), c.want_i64);
  }
}

TEST(ValueReaders, NarrowIntegersRefuseValuesAboveTheirWidth) {
  // 4294967295 is the largest u32 and 255 the largest u8. One more than either is an invalid
  // value, not an invalid type, because it is still an integer. show_u64 serves the narrower
  // types, which widen to uint64_t.
  EXPECT_EQ(outcome("4294967295", deserialize_json_u32, show_u64), "4294967295");
  EXPECT_EQ(outcome("4294967296", deserialize_json_u32, show_u64),
            "error: invalid value: integer `4294967296`, expected u32 at line 1 column 10");
  EXPECT_EQ(outcome("255", deserialize_json_u8, show_u64), "255");
  EXPECT_EQ(outcome("256", deserialize_json_u8, show_u64),
            "error: invalid value: integer `256`, expected u8 at line 1 column 3");
}

TEST(ValueReaders, TypeErrorsNameWhatWasFoundAndWhatWasExpected) {
  auto show_string = [](const std::string& s) { return s; };
  auto show_bool = [](bool b) { return std::string(b ? "true" : "false"); };
  struct Case { std::string text; std::string want; };
  // Each error names what was found: the text for scalars (boolean `true`, integer `12`) and only
  // the kind for containers (map).
  const Case strings[] = {
      {"\"x\"", "x"},
      {"null", "error: invalid type: null, expected a string at line 1 column 4"},
      {"true", "error: invalid type: boolean `true`, expected a string at line 1 column 4"},
      {"12", "error: invalid type: integer `12`, expected a string at line 1 column 2"},
      {"1.5", "error: invalid type: floating point `1.5`, expected a string at line 1 column 3"},
      {"{}", "error: invalid type: map, expected a string at line 1 column 0"},
  };
  for (const auto& c : strings) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(outcome(c.text, deserialize_json_string, show_string), c.want);
  }
  // "tru" ends the input inside the literal, so it is an EOF error, while "trux" has a wrong
  // character at column 4. The string case shows the found value with its escapes written back.
  const Case bools[] = {
      {"true", "true"},
      {"false", "false"},
      {"tru", "error: EOF while parsing a value at line 1 column 3"},
      {"trux", "error: expected ident at line 1 column 4"},
      {"\"a\\\"\\n\"", "error: invalid type: string \"a\\\"\\n\", expected a boolean at line 1 column 7"},
      // Characters that would not be seen are shown by their code points.
      {R"("soft\u00ad\u0085")",
       R"(error: invalid type: string "soft\u{ad}\u{85}", expected a boolean at line 1 column 18)"},
  };
  for (const auto& c : bools) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(outcome(c.text, deserialize_json_bool, show_bool), c.want);
  }
  // The path reader's expected text is "path string", without the article the string reader uses.
  const auto path = read_complete("null", deserialize_json_path);
  ASSERT_FALSE(path.has_value());
  EXPECT_EQ(path.error().message(), "invalid type: null, expected path string at line 1 column 4");
}

TEST(ValueReaders, ListsReadElementByElement) {
  auto show = [](const auto& list) {
    std::string s;
    for (const auto& v : list) s += "<" + std::to_string(v) + ">";
    return s;
  };
  // Each element is read as u8, and the first bad element stops the whole list and sets the
  // column: after 256 at column 6, after -1 at column 3.
  EXPECT_EQ(outcome("[0, 127,255]", deserialize_json_byte_list, show), "<0><127><255>");
  EXPECT_EQ(outcome("[]", deserialize_json_byte_list, show), "");
  EXPECT_EQ(outcome("[1,256]", deserialize_json_byte_list, show),
            "error: invalid value: integer `256`, expected u8 at line 1 column 6");
  EXPECT_EQ(outcome("[-1]", deserialize_json_byte_list, show),
            "error: invalid value: integer `-1`, expected u8 at line 1 column 3");
  EXPECT_EQ(outcome("[1.5]", deserialize_json_byte_list, show),
            "error: invalid type: floating point `1.5`, expected u8 at line 1 column 4");
  EXPECT_EQ(outcome("{}", deserialize_json_byte_list, show),
            "error: invalid type: map, expected a sequence at line 1 column 0");

  // Duplicates are kept in their order; reading the list does no de-duplication.
  const auto strings = read_complete(R"(["a", "b", "a"])", deserialize_json_string_list);
  ASSERT_TRUE(strings.has_value());
  EXPECT_EQ(*strings, (std::vector<std::string>{"a", "b", "a"}));
  const auto bad = read_complete(R"(["a", 1])", deserialize_json_string_list);
  ASSERT_FALSE(bad.has_value());
  EXPECT_EQ(bad.error().message(), "invalid type: integer `1`, expected a string at line 1 column 7");
}

TEST(ValueReaders, OptionalTakesNullAsNothing) {
  // "nil" starts with 'n', so it is taken for null, and read_literal fails at the 'i', column 2.
  auto read = deserialize_json_optional_bool;
  EXPECT_EQ(read_complete("null", read).value(), std::nullopt);
  EXPECT_EQ(read_complete("true", read).value(), std::optional<bool>(true));
  const auto bad = read_complete("nil", read);
  ASSERT_FALSE(bad.has_value());
  EXPECT_EQ(bad.error().message(), "expected ident at line 1 column 2");
}

// With two words, unknown-variant errors join them with "or".
constexpr std::array<std::string_view, 2> kKinds = {"Retryable", "Terminal"};

TEST(ValueReaders, UnitVariantsReadAWordOrAOneKeyObjectWithNull) {
  struct Case { std::string text; std::string want; };
  // A bare word gives its index; the object form needs null as its value and exactly one key.
  // "null" and "3" fail at column 1 because that error sits at the peeked character. A second key
  // is refused where the first value ends, column 16, and "{}" fails where the key should be.
  const Case cases[] = {
      {"\"Terminal\"", "1"},
      {"{\"Retryable\":null}", "0"},
      {" { \"Terminal\" : null } ", "1"},
      {"\"terminal\"", "error: unknown variant `terminal`, expected `Retryable` or `Terminal` at line 1 column 10"},
      {"null", "error: expected value at line 1 column 1"},
      {"3", "error: expected value at line 1 column 1"},
      {"{\"Terminal\":1}", "error: invalid type: integer `1`, expected unit at line 1 column 13"},
      {"{\"Terminal\":null,\"Retryable\":null}", "error: expected value at line 1 column 16"},
      {"{\"Terminal\":null", "error: EOF while parsing an object at line 1 column 16"},
      {"{}", "error: expected value at line 1 column 2"},
      {"{1:null}", "error: invalid type: integer `1`, expected variant identifier at line 1 column 2"},
  };
  auto read = [](Reader& r) { return deserialize_json_unit_variant(r, kKinds); };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(outcome(c.text, read, show_u64), c.want);
  }
}

TEST(ErrorTexts, FloatsAreWrittenInTheirShortestForm) {
  struct Case { double value; std::string want; };
  // Plain notation is used for magnitudes from 1e-5 up to below 1e16, with ".0" added to whole
  // numbers; outside that range an exponent is written, so 0.000001 gives "1e-6" and 1e16 gives
  // "1e16". 18446744073709551616.0 is 2 to the 64th, the float that too-large integers become.
  const Case cases[] = {
      {1.0, "1.0"}, {-0.0, "-0.0"}, {0.0, "0.0"}, {1.5, "1.5"}, {0.001, "0.001"},
      {0.00001, "0.00001"}, {0.000001, "1e-6"}, {1.25e-7, "1.25e-7"}, {1e16, "1e16"}, {1e15, "1000000000000000.0"},
      {123.456, "123.456"}, {1e300, "1e300"}, {18446744073709551616.0, "1.8446744073709552e19"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.want);
    EXPECT_EQ(float_text(c.value), c.want);
  }
}

TEST(ErrorTexts, UnknownVariantListsTheWords) {
  // One word is named alone, two are joined by "or" (as with kKinds), and three or more are listed
  // after "one of".
  constexpr std::array<std::string_view, 3> three = {"a", "b", "c"};
  constexpr std::array<std::string_view, 1> one = {"a"};
  EXPECT_EQ(unknown_variant_text("x", three), "unknown variant `x`, expected one of `a`, `b`, `c`");
  EXPECT_EQ(unknown_variant_text("x", one), "unknown variant `x`, expected `a`");
}

}  // namespace
}  // namespace quenzil::base::json
