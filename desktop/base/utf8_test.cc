#include "base/utf8.h"

#include <gtest/gtest.h>

#include <string>

namespace quenzil::base {
namespace {

TEST(IsValidUtf8, AcceptsWellFormedTextAndRefusesEveryIllFormedShape) {
  using namespace std::string_literals;
  struct Case {
    std::string bytes;
    bool valid;
  };
  const Case cases[] = {
      {"", true},
      {"plain ascii", true},
      {"\0inside"s, true},
      {"\xC3\xA9t\xC3\xA9", true},  // é
      {"\xE2\x82\xAC", true},       // €
      {"\xED\x9F\xBF", true},       // U+D7FF, last before surrogates
      {"\xEE\x80\x80", true},       // U+E000, first after them
      {"\xF0\x9F\x98\x80", true},   // U+1F600
      {"\xF4\x8F\xBF\xBF", true},   // U+10FFFF
      {"\x80", false},              // stray continuation byte
      {"\xC0\xAF", false},          // overlong '/'
      {"\xC1\xBF", false},          // overlong
      {"\xE0\x9F\xBF", false},      // overlong three-byte form
      {"\xF0\x8F\xBF\xBF", false},  // overlong four-byte form
      {"\xED\xA0\x80", false},      // U+D800, a surrogate half
      {"\xED\xBF\xBF", false},      // U+DFFF
      {"\xF4\x90\x80\x80", false},  // U+110000
      {"\xF5\x80\x80\x80", false},  // lead byte never used
      {"\xFF", false},
      {"\xC3", false},  // truncated at the end
      {"\xE2\x82", false},
      {"\xF0\x9F\x98", false},
      {"\xE2\x28\xA1", false},      // second byte not a continuation
      {"\xF0\x9F\x98\x28", false},  // last byte not a continuation
      {"ok\xC3\xA9\xFFok", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.bytes));
    EXPECT_EQ(is_valid_utf8(c.bytes), c.valid);
  }
}

TEST(ToUtf8Lossy, ReplacesEachBrokenSequenceOnce) {
  struct Case { std::string_view bytes; std::string_view text; };
  const Case cases[] = {
      {"", ""},
      {"/home/ann/caf\xC3\xA9", "/home/ann/caf\xC3\xA9"},
      {"a\xFF" "b", "a\xEF\xBF\xBD" "b"},
      {"\xF0\x9F\x98", "\xEF\xBF\xBD"},             // a truncated 4-byte sequence: one
      {"\xE2\x28\xA1", "\xEF\xBF\xBD(\xEF\xBF\xBD"},  // broken after its lead, then a stray
      {"\xED\xA0\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},  // a surrogate is no start
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.bytes));
    EXPECT_EQ(to_utf8_lossy(c.bytes), c.text);
  }
}

TEST(TextExcerpt, CutsLongTextBetweenCharactersAndSaysSo) {
  const std::string long_ascii(5000, 'x');
  // "é" is two bytes: a cut at an odd byte count would split one.
  std::string accents;
  for (int i = 0; i < 600; ++i) accents += "\xC3\xA9";
  struct Case {
    std::string bytes;
    std::string text;
  };
  const Case cases[] = {
      {"", ""},
      {"a \xFF b", "a \xEF\xBF\xBD b"},
      {std::string(10, 'x'), std::string(10, 'x')},
      {std::string(11, 'x'), std::string(10, 'x') + " [... cut: 11 bytes in all]"},
      {long_ascii, std::string(10, 'x') + " [... cut: 5000 bytes in all]"},
      {accents, accents.substr(0, 10) + " [... cut: 1200 bytes in all]"},
      {"x" + accents, accents.substr(0, 8).insert(0, "x") + " [... cut: 1201 bytes in all]"},
      // Broken bytes grow as they are replaced; the cut is made in the text.
      {"\xFF\xFF\xFF\xFF", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD [... cut: 4 bytes in all]"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.bytes.size());
    const std::string excerpt = text_excerpt(c.bytes, 10);
    EXPECT_EQ(excerpt, c.text);
    EXPECT_TRUE(is_valid_utf8(excerpt));
  }
}

TEST(TrimUnicodeWhitespace, RemovesEveryKindOfWhiteSpaceAtBothEndsOnly) {
  struct Case {
    std::string text;
    std::string want;
  };
  const Case cases[] = {
      {"", ""},
      {" \t\r\n", ""},
      {"  ann ", "ann"},
      {"ann\r", "ann"},
      {"\xC2\xA0" "ann\xE3\x80\x80", "ann"},  // no-break space, ideographic space
      {"\xE2\x80\xA8" "a b\xC2\x85", "a b"},  // line separator, NEL
      {"a\xE2\x80\x8B", "a\xE2\x80\x8B"},     // zero-width space is not white space
      {" \xFF ", "\xFF"},                     // a broken byte is kept as text
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.text));
    EXPECT_EQ(trim_unicode_whitespace(c.text), c.want);
  }
}

}  // namespace
}  // namespace quenzil::base
