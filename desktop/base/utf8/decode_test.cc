#include "base/utf8/decode.h"

#include <gtest/gtest.h>
#include <unicode/ustring.h>
#include <unicode/utf8.h>

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace quenzil::base::utf8 {
namespace {

using Characters = std::vector<std::pair<char32_t, std::size_t>>;

// Each character as the decoder reads it: code point and the offset after it.
Characters ours(std::string_view bytes) {
  Characters out;
  for (std::size_t offset = 0; offset < bytes.size();) {
    const char32_t c = next_code_point(bytes, offset);
    out.emplace_back(c, offset);
  }
  return out;
}

// The same as ICU's U8_NEXT reads it (a negative value for a broken part).
Characters icu(std::string_view bytes) {
  Characters out;
  const auto length = static_cast<int32_t>(bytes.size());
  for (int32_t i = 0; i < length;) {
    UChar32 c = 0;
    U8_NEXT(bytes.data(), i, length, c);
    out.emplace_back(c < 0 ? kReplacementCharacter : static_cast<char32_t>(c), static_cast<std::size_t>(i));
  }
  return out;
}

// Whether ICU converts `bytes` without finding a broken sequence.
bool icu_valid(std::string_view bytes) {
  std::u16string units(bytes.size() + 1, u'\0');
  int32_t length = 0;
  UErrorCode status = U_ZERO_ERROR;
  u_strFromUTF8(units.data(), static_cast<int32_t>(units.size()), &length, bytes.data(),
                static_cast<int32_t>(bytes.size()), &status);
  return U_SUCCESS(status);
}

// ICU's conversion with every broken part replaced, back to UTF-8.
std::string icu_lossy(std::string_view bytes) {
  std::u16string units(bytes.size() + 1, u'\0');
  int32_t length = 0;
  UErrorCode status = U_ZERO_ERROR;
  u_strFromUTF8WithSub(units.data(), static_cast<int32_t>(units.size()), &length, bytes.data(),
                       static_cast<int32_t>(bytes.size()), 0xFFFD, nullptr, &status);
  EXPECT_TRUE(U_SUCCESS(status)) << u_errorName(status);
  std::string text(static_cast<std::size_t>(length) * 3, '\0');
  int32_t text_length = 0;
  status = U_ZERO_ERROR;
  u_strToUTF8(text.data(), static_cast<int32_t>(text.size()), &text_length, units.data(), length, &status);
  EXPECT_TRUE(U_SUCCESS(status)) << u_errorName(status);
  text.resize(static_cast<std::size_t>(text_length));
  return text;
}

// Byte strings that reach every branch of a decoder: every string of one
// and two bytes; then every lead of a longer form, followed by every byte of
// the continuation range or just outside it, then by bytes at the edges of
// that range (for the four-byte forms, twice).
std::vector<std::string> make_shapes() {
  std::vector<std::string> out;
  const unsigned char edges[] = {0x00, 0x41, 0x7F, 0x80, 0x8F, 0x90, 0x9F, 0xA0, 0xBF, 0xC0, 0xC2, 0xE0, 0xF0, 0xFF};
  for (int a = 0; a < 256; ++a) {
    out.push_back(std::string(1, static_cast<char>(a)));
    for (int b = 0; b < 256; ++b) out.push_back(std::string{static_cast<char>(a), static_cast<char>(b)});
  }
  for (int a = 0xE0; a <= 0xF4; ++a) {
    for (int b = 0x7F; b <= 0xC0; ++b) {
      const std::string two{static_cast<char>(a), static_cast<char>(b)};
      for (const unsigned char c : edges) {
        out.push_back(two + static_cast<char>(c));
        if (a < 0xF0) continue;
        for (const unsigned char d : {0x41, 0x80, 0xBF, 0xC0}) {
          out.push_back(two + static_cast<char>(c) + static_cast<char>(d));
        }
      }
    }
  }
  return out;
}

const std::vector<std::string>& shapes() {
  static const std::vector<std::string> all = make_shapes();
  return all;
}

TEST(Utf8Decode, ReadsEveryShapeOfBytesAsIcuDoes) {
  for (const std::string& bytes : shapes()) {
    SCOPED_TRACE(testing::PrintToString(bytes));
    ASSERT_EQ(ours(bytes), icu(bytes));
    ASSERT_EQ(is_valid(bytes), icu_valid(bytes));
    ASSERT_EQ(lossy(bytes), icu_lossy(bytes));
  }
}

TEST(Utf8FirstCharacters, CountsCharactersAsIcuDoes) {
  for (const std::string& bytes : shapes()) {
    SCOPED_TRACE(testing::PrintToString(bytes));
    for (const int32_t count : {1, 2}) {
      int32_t end = 0;
      U8_FWD_N(bytes.data(), end, static_cast<int32_t>(bytes.size()), count);
      ASSERT_EQ(first_characters(bytes, static_cast<std::size_t>(count)), bytes.substr(0, static_cast<std::size_t>(end)));
    }
  }
}

TEST(Utf8Decode, SaysWhatItReadAndHowMuch) {
  using namespace std::string_literals;
  struct Case {
    std::string bytes;
    char32_t code_point;
    std::size_t size;
    bool well_formed;
  };
  const Case cases[] = {
      {"\0"s, 0, 1, true},
      {"A", 'A', 1, true},
      {"\xC3\xA9", 0xE9, 2, true},
      {"\xE2\x82\xAC", 0x20AC, 3, true},
      {"\xF4\x8F\xBF\xBF", 0x10FFFF, 4, true},
      {"\xEF\xBF\xBD", 0xFFFD, 3, true},  // a real U+FFFD is well-formed
      {"\x80", 0xFFFD, 1, false},
      {"\xC0\xAF", 0xFFFD, 1, false},             // overlong: the lead alone
      {"\xE2\x82", 0xFFFD, 2, false},             // cut short: all it has
      {"\xF0\x9F\x98" "A", 0xFFFD, 3, false},     // broken off before "A"
      {"\xED\xA0\x80", 0xFFFD, 1, false},         // a surrogate half is no start
      {"\xF4\x90\x80\x80", 0xFFFD, 1, false},     // past U+10FFFF
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.bytes));
    const Decoded decoded = decode_at(c.bytes, 0);
    EXPECT_EQ(decoded.code_point, c.code_point);
    EXPECT_EQ(decoded.size, c.size);
    EXPECT_EQ(decoded.well_formed, c.well_formed);
  }
}

TEST(Utf8IsValid, AcceptsWellFormedTextAndRefusesEveryIllFormedShape) {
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
      {"\xED\x9F\xBF", true},       // U+D7FF, last before surrogates
      {"\xEE\x80\x80", true},       // U+E000, first after them
      {"\xF0\x9F\x98\x80", true},   // U+1F600
      {"\xC1\xBF", false},          // overlong
      {"\xE0\x9F\xBF", false},      // overlong three-byte form
      {"\xF0\x8F\xBF\xBF", false},  // overlong four-byte form
      {"\xED\xBF\xBF", false},      // U+DFFF
      {"\xF5\x80\x80\x80", false},  // lead byte never used
      {"\xF0\x9F\x98\x28", false},  // last byte not a continuation
      {"ok\xC3\xA9\xFFok", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.bytes));
    EXPECT_EQ(is_valid(c.bytes), c.valid);
  }
}

TEST(Utf8Lossy, ReplacesEachBrokenPartOnce) {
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
    EXPECT_EQ(lossy(c.bytes), c.text);
  }
}

TEST(Utf8Excerpt, CutsLongTextBetweenCharactersAndSaysSo) {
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
    const std::string text = excerpt(c.bytes, 10);
    EXPECT_EQ(text, c.text);
    EXPECT_TRUE(is_valid(text));
  }
}

}  // namespace
}  // namespace quenzil::base::utf8
