/*
 * Tests the JSON Reader's grammar and error texts through read_complete, which runs a reading
 * callback over the whole text and refuses anything left after the value. skip_complete lets
 * skip_value walk any well-formed value, so the cases exercise syntax alone, and each error
 * message ends with the line and column where reading stopped. Further cases cover hiding those
 * positions, the nesting limit, numbers beyond double range, and how deserialize_json_string
 * unescapes strings.
 */
#include "base/json/reader.h"

#include <gtest/gtest.h>

#include <string>

#include "base/json/value_readers.h"

namespace quenzil::base::json {
namespace {

// Skips one value of any kind and checks the end: the syntax rules alone.
Status skip_complete(std::string_view text) {
  return read_complete(text, [](Reader& r) { return r.skip_value(); });
}

// nested(3) gives "[[[]]]", three arrays deep; the cases use it just at and just over the nesting
// limit.
std::string nested(int depth) {
  return std::string(static_cast<size_t>(depth), '[') + std::string(static_cast<size_t>(depth), ']');
}

TEST(JsonReader, AcceptsWellFormedValuesWithWhitespaceAround) {
  // nested(127) is the deepest input accepted here; the failing cases show that a 128th level is
  // refused.
  const std::string cases[] = {
      "null", " true ", "\t\r\nfalse\n", "0", "-0", "12.5e-3", "1E+2", "\"\"",
      "\"a\\\"b\\\\c\\/d\\b\\f\\n\\r\\t\\u00e9\\ud83d\\ude00\"", "[]", "{}",
      "[1, [2, {\"a\": [null]}], \"x\"]", "{\"a\" : {\"b\":[]} , \"c\":1}", "\"\xc3\xa9\xf0\x9f\x98\x80\"",
      nested(127),
  };
  for (const auto& text : cases) {
    SCOPED_TRACE(text);
    const Status s = skip_complete(text);
    EXPECT_TRUE(s.has_value()) << (s ? "" : s.error().message());
  }
}

TEST(JsonReader, RefusesMalformedTextWithOnePositionedError) {
  struct Case { std::string text; std::string want; };
  const Case cases[] = {
      {"", "EOF while parsing a value at line 1 column 0"},
      {"  \n ", "EOF while parsing a value at line 2 column 1"},
      {"\xef\xbb\xbf{}", "expected value at line 1 column 1"},
      {"{} {}", "trailing characters at line 1 column 4"},
      {"1 2", "trailing characters at line 1 column 3"},
      {"[1,]", "trailing comma at line 1 column 4"},
      {"{\"a\":1,}", "trailing comma at line 1 column 8"},
      {"[1 2]", "expected `,` or `]` at line 1 column 4"},
      {"{\"a\":1 \"b\":2}", "expected `,` or `}` at line 1 column 8"},
      {"{\"a\" 1}", "expected `:` at line 1 column 6"},
      {"{1:2}", "key must be a string at line 1 column 2"},
      {"[1,2", "EOF while parsing a list at line 1 column 4"},
      {"{\"a\":1", "EOF while parsing an object at line 1 column 6"},
      {"\"abc", "EOF while parsing a string at line 1 column 4"},
      {"\"a\\x\"", "invalid escape at line 1 column 4"},
      {"\"\\u12g4\"", "invalid escape at line 1 column 6"},
      {"\"\\udc00\"", "lone leading surrogate in hex escape at line 1 column 7"},
      {"\"\\ud800x\"", "unexpected end of hex escape at line 1 column 8"},
      {"\"\\ud800\\u0041\"", "lone leading surrogate in hex escape at line 1 column 13"},
      {"\"a\tb\"", "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 3"},
      {"\"\xff\"", "invalid unicode code point at line 1 column 3"},
      {"\"\xc0\xaf\"", "invalid unicode code point at line 1 column 4"},
      {"\"\xed\xa0\x80\"", "invalid unicode code point at line 1 column 5"},
      {"tru", "EOF while parsing a value at line 1 column 3"},
      {"nul!", "expected ident at line 1 column 4"},
      {"01", "invalid number at line 1 column 2"},
      {"-", "EOF while parsing a value at line 1 column 1"},
      {"-x", "invalid number at line 1 column 2"},
      {"1.", "EOF while parsing a value at line 1 column 2"},
      {"1.e5", "invalid number at line 1 column 3"},
      {"1e400", "number out of range at line 1 column 5"},
      {"[\n  1,\n  x]", "expected value at line 3 column 3"},
      {nested(128), "recursion limit exceeded at line 1 column 128"},
      {"{\"k\":" + nested(127) + "}", "recursion limit exceeded at line 1 column 132"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    const Status s = skip_complete(c.text);
    ASSERT_FALSE(s.has_value());
    EXPECT_EQ(s.error().message(), c.want);
  }
}

// Positions::kHidden drops the " at line L column C" suffix and leaves the rest of the message
// identical, as the two expectations show.
TEST(JsonReader, HiddenPositionsLeaveTheBareText) {
  const auto read = [](Reader& r) { return deserialize_json_bool(r); };
  const auto shown = read_complete("\"true\"", read);
  const auto hidden = read_complete("\"true\"", read, Positions::kHidden);
  ASSERT_FALSE(shown);
  ASSERT_FALSE(hidden);
  EXPECT_EQ(shown.error().message(),
            "invalid type: string \"true\", expected a boolean at line 1 column 6");
  EXPECT_EQ(hidden.error().message(), "invalid type: string \"true\", expected a boolean");
}

TEST(JsonReader, DeepNestingAndHugeNumbersFailWithoutCrashing) {
  // The depth check fires at the 128th bracket, the same column as nested(128), no matter how much
  // input follows.
  const std::string deep(1'000'000, '[');
  const Status s = skip_complete(deep);
  ASSERT_FALSE(s.has_value());
  EXPECT_EQ(s.error().message(), "recursion limit exceeded at line 1 column 128");

  // A 100,000-digit integer is a (too large) floating point number.
  const Status big = skip_complete(std::string(100'000, '9'));
  ASSERT_FALSE(big.has_value());
  // The error is placed at the last digit, column 100000, after the whole number has been
  // consumed.
  EXPECT_EQ(big.error().message(), "number out of range at line 1 column 100000");
  // A tiny one reads as zero.
  EXPECT_TRUE(skip_complete("1e-400").has_value());
}

TEST(JsonReader, StringsAreUnescapedToUtf8) {
  struct Case { std::string text; std::string want; };
  const Case cases[] = {
      {"\"plain\"", "plain"},
      {"\"q\\\"b\\\\s\\/\"", "q\"b\\s/"},
      {"\"\\b\\f\\n\\r\\t\"", "\b\f\n\r\t"},
      {"\"\\u00e9\\u20AC\"", "\xc3\xa9\xe2\x82\xac"},
      {"\"\\ud83d\\ude00\"", "\xf0\x9f\x98\x80"},
      {"\"a\\u0000b\"", std::string("a\0b", 3)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    const auto s = read_complete(c.text, deserialize_json_string);
    ASSERT_TRUE(s.has_value()) << s.error().message();
    EXPECT_EQ(*s, c.want);
  }
}

}  // namespace
}  // namespace quenzil::base::json
