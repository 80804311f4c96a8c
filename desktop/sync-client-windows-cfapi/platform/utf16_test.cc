/*
 * Tests for the conversions between the client's UTF-8 and the service's UTF-16: strict and lossy
 * decoding, how ill-formed UTF-8 is replaced, the byte-keeping path form, and the raw byte form of
 * identities. Each case runs in both directions where a way back exists.
 */
#include "sync-client-windows-cfapi/platform/utf16.h"

#include <gtest/gtest.h>

#include <string>

namespace quenzil::cfapi::platform {
namespace {

// Well-formed text must come back unchanged through both the strict and the lossy decoder. The
// last check pins a character outside the basic plane to its two-unit surrogate pair.
TEST(Utf16, RoundTripsWellFormedText) {
  const std::string cases[] = {"", "plain.txt", "é", "€ 20", "emoji \xF0\x9F\x98\x80 end", "C:\\Sync\\Docs"};
  for (const auto& text : cases) {
    SCOPED_TRACE(text);
    const std::u16string units = to_utf16(text);
    EXPECT_EQ(from_utf16(units), text);
    EXPECT_EQ(from_utf16_lossy(units), text);
  }
  EXPECT_EQ(to_utf16("\xF0\x9F\x98\x80"), std::u16string(u"\xD83D\xDE00"));
}

// Each case holds an unpaired surrogate: a lone high one at the end, a lone low one at the start,
// and a low one before a high one. In the last case they are in the wrong order, so neither pairs
// and each becomes its own U+FFFD.
TEST(Utf16, UnpairedSurrogatesFailStrictlyAndBecomeReplacementCharactersLossily) {
  struct Case {
    std::u16string units;
    std::string lossy;
  };
  const Case cases[] = {
      {std::u16string(u"a") + char16_t(0xD800), "a\xEF\xBF\xBD"},
      {std::u16string(1, char16_t(0xDC00)) + u"b", "\xEF\xBF\xBD" "b"},
      {std::u16string{char16_t(0xDC00), char16_t(0xD800)}, "\xEF\xBF\xBD\xEF\xBF\xBD"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(from_utf16(c.units), std::nullopt);
    EXPECT_EQ(from_utf16_lossy(c.units), c.lossy);
  }
}

// The overlong pair gives two replacements because neither byte can begin a valid sequence, while
// the cut-short three-byte start gives only one.
TEST(Utf16, IllFormedUtf8BecomesReplacementCharacters) {
  EXPECT_EQ(to_utf16("a\xFF" "b"), u"a\uFFFD" "b");
  EXPECT_EQ(to_utf16("\xC0\xAF"), u"\uFFFD\uFFFD");  // overlong
  EXPECT_EQ(to_utf16("\xE2\x82"), u"\uFFFD");        // cut short
}

// A folder whose name is not UTF-8 stays the same folder across the service.
TEST(Utf16, APathsBytesSurviveTheRoundTrip) {
  // Each case is checked both ways, bytes to units and units back to the same bytes. An ill-formed
  // byte is carried as U+DC00 plus that byte, so 0xFF becomes U+DCFF and the overlong 0xC0 0xAF
  // becomes U+DCC0 U+DCAF.
  struct Case { std::string path; std::u16string units; };
  const Case cases[] = {
      {"/home/ann/Quenzil \xFF", u"/home/ann/Quenzil \xDCFF"},
      {"/a\xC0\xAF/\xE2\x82", u"/a\xDCC0\xDCAF/\xDCE2\xDC82"},  // overlong; cut short
      {"/\xC3\xA9t\xC3\xA9 \xF0\x9F\x98\x80", u"/\u00E9t\u00E9 \xD83D\xDE00"},  // well formed: as to_utf16
      {"\xEF\xBF\xBD", u"\uFFFD"},  // a real U+FFFD stays one
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(path_to_utf16(c.path), c.units);
    EXPECT_EQ(path_from_utf16(c.units), c.path);
  }
  // A lone high surrogate fails to decode, and so does a low one below U+DC80, which no byte maps
  // to.
  EXPECT_EQ(path_from_utf16(std::u16string(u"a") + char16_t(0xD800)), std::nullopt);
  EXPECT_EQ(path_from_utf16(std::u16string(1, char16_t(0xDC7F))), std::nullopt);
}

// Three units take six bytes. A seventh byte is dropped on the way back, and no bytes give no
// units.
TEST(Utf16, IdentityBytesHoldTheUnitsAndDropAnOddLastByte) {
  const std::string bytes = utf16_bytes(u"r7x");
  EXPECT_EQ(bytes.size(), 6u);
  EXPECT_EQ(utf16_from_bytes(bytes), u"r7x");
  EXPECT_EQ(utf16_from_bytes(bytes + "Z"), u"r7x");
  EXPECT_EQ(utf16_from_bytes(""), u"");
}

// The array holds a zero unit in the middle, so the view stops after two units although the array
// goes on.
TEST(Utf16, TerminatedViewStopsAtTheTerminator) {
  const char16_t units[] = u"ab\0cd";
  EXPECT_EQ(terminated_view(units), u"ab");
  EXPECT_EQ(terminated_view(nullptr), u"");
}

}  // namespace
}  // namespace quenzil::cfapi::platform
