/*
 * Checks that parse_uuid_text reads the plain 32-digit run, the hyphenated grouping and the braced
 * grouping in any mix of letter case, and that each reading writes back as the same lower-case
 * grouped text. It also feeds in near misses (one digit short or over, a bad character, a
 * misplaced or wrong separator, the wrong or unmatched brackets, a prefix) and expects each to be
 * refused. Last, it checks the bytes uuid_text writes out, both their order and their case.
 */
#include "base/uuid_text.h"

#include <gtest/gtest.h>

namespace quenzil::base {
namespace {

constexpr std::string_view kLower = "0a1b2c3d-4e5f-6789-abcd-ef0123456789";

TEST(ParseUuidText, ReadsTheThreeFormsInEitherCase) {
  const std::string_view forms[] = {
      kLower,
      "0A1B2C3D-4E5F-6789-ABCD-EF0123456789",
      "0a1b2c3d4e5f6789abcdef0123456789",
      "0A1B2C3D4E5F6789ABCDEF0123456789",
      "{0a1b2c3d-4e5f-6789-abcd-ef0123456789}",
      "{0A1b2C3d-4E5f-6789-aBcD-eF0123456789}",
  };
  for (const std::string_view text : forms) {
    SCOPED_TRACE(text);
    const auto uuid = parse_uuid_text(text);
    ASSERT_TRUE(uuid);
    // The first two digits "0a" must land in bytes[0] and the last two "89" in bytes[15], which
    // fixes the byte order for every form.
    EXPECT_EQ(uuid->bytes[0], 0x0a);
    EXPECT_EQ(uuid->bytes[15], 0x89);
    EXPECT_EQ(uuid_text(*uuid), kLower);
  }
}

// The case with the leading space is 32 characters long, like the plain run, so length alone does
// not refuse it.
TEST(ParseUuidText, RefusesEveryOtherText) {
  const std::string_view texts[] = {
      "",
      "0a1b2c3d-4e5f-6789-abcd-ef012345678",     // a digit short
      "0a1b2c3d-4e5f-6789-abcd-ef01234567890",   // a digit over
      "0a1b2c3d-4e5f-6789-abcd-ef012345678g",    // not a digit
      "0a1b2c3d4-e5f-6789-abcd-ef0123456789",    // hyphen misplaced
      "0a1b2c3d-4e5f-6789-abcd+ef0123456789",    // not a hyphen
      "{0a1b2c3d4e5f6789abcdef0123456789}",      // braces around the plain run
      "[0a1b2c3d-4e5f-6789-abcd-ef0123456789]",  // other brackets
      "{0a1b2c3d-4e5f-6789-abcd-ef0123456789",   // one brace
      " 0a1b2c3d4e5f6789abcdef012345678",        // a space for a digit
      "urn:uuid:0a1b2c3d-4e5f-6789-abcd-ef0123456789",
  };
  for (const std::string_view text : texts) {
    SCOPED_TRACE(text);
    EXPECT_FALSE(parse_uuid_text(text));
  }
}

TEST(UuidText, WritesTheGroupedLowerCaseForm) {
  Uuid uuid;
  // Bytes 0xf0 to 0xff give each position its own two digits, so any byte written to the wrong
  // place shows in the text.
  for (size_t i = 0; i < uuid.bytes.size(); ++i) uuid.bytes[i] = static_cast<uint8_t>(0xf0 + i);
  EXPECT_EQ(uuid_text(uuid), "f0f1f2f3-f4f5-f6f7-f8f9-fafbfcfdfeff");
  EXPECT_EQ(uuid_text(Uuid{}), "00000000-0000-0000-0000-000000000000");
}

}  // namespace
}  // namespace quenzil::base
