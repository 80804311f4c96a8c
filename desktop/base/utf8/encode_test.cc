/*
 * Tests the encoder against ICU's U8_APPEND for every scalar value. It also reads each result back
 * with the decoder from decode.h, which checks that append and decode_at agree on both value and
 * length. Values that are no scalar values must come out as U+FFFD, after text already in `out`.
 */
#include "base/utf8/encode.h"

#include <gtest/gtest.h>
#include <unicode/utf8.h>

#include <cstdint>
#include <string>

#include "base/utf8/decode.h"

namespace quenzil::base::utf8 {
namespace {

// ICU's shortest form of a scalar value.
std::string icu_bytes(char32_t c) {
  uint8_t bytes[U8_MAX_LENGTH] = {};
  int32_t length = 0;
  UBool error = false;
  U8_APPEND(bytes, length, U8_MAX_LENGTH, static_cast<UChar32>(c), error);
  EXPECT_FALSE(error);
  return std::string(reinterpret_cast<const char*>(bytes), static_cast<std::size_t>(length));
}

TEST(Utf8Append, WritesEveryScalarValueAsIcuDoesAndReadsBackTheSame) {
  for (char32_t c = 0; c <= 0x10FFFF; ++c) {
    // Jumps from the first surrogate half straight to U+E000, so this loop only feeds scalar
    // values; the halves are covered by the next test.
    if (c == 0xD800) c = 0xE000;  // the surrogate halves are no scalar values
    std::string out;
    append(out, c);
    ASSERT_EQ(out, icu_bytes(c)) << std::hex << static_cast<uint32_t>(c);
    std::size_t offset = 0;
    // Reading back must give the same code point and use exactly the appended bytes, so no stray
    // byte is left after it.
    ASSERT_EQ(next_code_point(out, offset), c);
    ASSERT_EQ(offset, out.size());
  }
}

TEST(Utf8Append, WritesWhatIsNoScalarValueAsTheReplacementCharacter) {
  // The cases are both ends of the surrogate block, the first value past U+10FFFF and the largest
  // char32_t values.
  const char32_t cases[] = {0xD800, 0xDBFF, 0xDC00, 0xDFFF, 0x110000, 0x7FFFFFFF, 0xFFFFFFFF};
  for (const char32_t c : cases) {
    SCOPED_TRACE(static_cast<uint32_t>(c));
    // The leading "a" shows that append adds to `out` rather than replacing it.
    std::string out = "a";
    append(out, c);
    EXPECT_EQ(out, "a\xEF\xBF\xBD");
  }
}

}  // namespace
}  // namespace quenzil::base::utf8
