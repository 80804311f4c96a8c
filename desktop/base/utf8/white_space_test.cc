#include "base/utf8/white_space.h"

#include <gtest/gtest.h>
#include <unicode/uchar.h>

#include <cstdint>
#include <string>

namespace quenzil::base::utf8 {
namespace {

TEST(Utf8WhiteSpace, IsIcusWhiteSpacePropertyForEveryCodePoint) {
  for (char32_t c = 0; c <= 0x10FFFF; ++c) {
    ASSERT_EQ(is_white_space(c), u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_WHITE_SPACE) != 0)
        << std::hex << static_cast<uint32_t>(c);
  }
}

TEST(Utf8TrimWhiteSpace, RemovesEveryKindOfWhiteSpaceAtBothEndsOnly) {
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
      {"\xE2\x80 ", "\xE2\x80"},              // so is a cut-short sequence
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.text));
    EXPECT_EQ(trim_white_space(c.text), c.want);
  }
}

}  // namespace
}  // namespace quenzil::base::utf8
