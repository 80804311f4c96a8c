#include "base/uuid.h"

#include <gtest/gtest.h>

#include <set>

namespace quenzil::base {
namespace {

// The shape every mutation id must have: 8-4-4-4-12 lower-case hex digits,
// version nibble 4, variant nibble 8, 9, a or b.
bool is_uuid_v4_text(std::string_view text) {
  if (text.size() != 36) return false;
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (i == 8 || i == 13 || i == 18 || i == 23) {
      if (c != '-') return false;
    } else if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) {
      return false;
    }
  }
  return text[14] == '4' && std::string_view("89ab").find(text[19]) != std::string_view::npos;
}

TEST(FormatUuidV4, SetsVersionAndVariantAndKeepsEveryOtherBit) {
  struct Case { std::array<uint8_t, 16> bytes; std::string_view want; };
  const Case cases[] = {
      {{}, "00000000-0000-4000-8000-000000000000"},
      {{0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff,
        0xff},
       "ffffffff-ffff-4fff-bfff-ffffffffffff"},
      {{0x01, 0x23, 0x45, 0x67, 0x89, 0xab, 0xcd, 0xef, 0x01, 0x23, 0x45, 0x67, 0x89, 0xab, 0xcd,
        0xef},
       "01234567-89ab-4def-8123-456789abcdef"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.want);
    EXPECT_EQ(format_uuid_v4(c.bytes), c.want);
    EXPECT_TRUE(is_uuid_v4_text(format_uuid_v4(c.bytes)));
  }
}

TEST(NewUuidV4, GivesWellFormedDistinctTexts) {
  std::set<std::string> seen;
  for (int i = 0; i < 200; ++i) {
    auto id = new_uuid_v4();
    ASSERT_TRUE(id.has_value()) << id.error().message();
    EXPECT_TRUE(is_uuid_v4_text(*id)) << *id;
    seen.insert(*id);
  }
  // 122 random bits each: a repeat would mean the source is not random.
  EXPECT_EQ(seen.size(), 200u);
}

}  // namespace
}  // namespace quenzil::base
