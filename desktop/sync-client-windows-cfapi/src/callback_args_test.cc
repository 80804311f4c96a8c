/*
 * Tests for the callback decoders: which range a fetch serves, how an identity is read from raw
 * bytes, and where a callback path lies relative to the sync root.
 */
#include "sync-client-windows-cfapi/src/callback_args.h"

#include <gtest/gtest.h>

#include <limits>

#include "sync-client-windows-cfapi/platform/utf16.h"

namespace quenzil::cfapi {
namespace {

// Going by the expected results, the last four fields of each fetch are the required offset and
// length and then the optional offset and length. Most cases vary the optional range against 100
// required bytes at 100.
TEST(FetchRange, TakesTheOptionalRangeOnlyWhenItIsLongerAndCoversTheRequiredOne) {
  constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
  struct Case {
    const char* what;
    platform::CfCallbackParameters::FetchData fetch;
    FetchRange want;
  };
  // In the overflow case the required end, kMax-10+100, saturates to kMax. The optional end 0+kMax
  // also reaches kMax, is longer and starts earlier, so it wins. In the next case the optional
  // 5000 bytes are shorter than the required kMax, so the required range is kept.
  const Case cases[] = {
      {"wider", {0, 100, 100, 0, 4096}, {0, 4096}},
      {"starts after", {0, 100, 100, 101, 4096}, {100, 100}},
      {"not longer", {0, 100, 100, 0, 100}, {100, 100}},
      {"ends short", {0, 100, 100, 0, 199}, {100, 100}},
      {"no optional range", {0, 100, 100, 0, 0}, {100, 100}},
      {"sums that would overflow saturate", {0, kMax - 10, 100, 0, kMax}, {0, static_cast<uint64_t>(kMax)}},
      {"a huge required range is kept", {0, 10, kMax, 0, 5000}, {10, static_cast<uint64_t>(kMax)}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(fetch_range(c.fetch), c.want);
  }
}

TEST(CallbackFileIdentity, ReadsUtf16BytesDroppingAnOddByteAndReplacingLoneSurrogates) {
  struct Case {
    const char* what;
    std::string bytes;
    std::optional<std::string> want;
  };
  // The identity bytes are built from UTF-16 text, the way the service hands them over.
  const std::string r7 = platform::utf16_bytes(u"r7");
  const Case cases[] = {
      {"a revision", r7, "r7"},
      {"an odd last byte", r7 + "x", "r7"},
      {"a lone surrogate", platform::utf16_bytes(std::u16string(u"r") + char16_t(0xD800)), "r\xEF\xBF\xBD"},
      {"none", "", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    platform::CfCallbackInfo info;
    // The empty case passes a null pointer with length zero, which takes the no-identity branch.
    info.file_identity = c.bytes.empty() ? nullptr : c.bytes.data();
    info.file_identity_length = static_cast<uint32_t>(c.bytes.size());
    EXPECT_EQ(callback_file_identity(info), c.want);
  }
}

// The callback paths carry no drive letter while the root does, and one root ends in a separator,
// yet paths still land inside, at the root, or outside. SyncX lies outside because only a prefix
// of the root's last name matches.
TEST(CallbackRelativePath, DecodesStrictlyAndPlacesThePathUnderTheRoot) {
  const std::u16string inside = u"\\Users\\Me\\Sync\\Docs\\A.txt";
  // A low surrogate below U+DC80 is never produced by path_to_utf16, so strict decoding fails and
  // the relation is nothing.
  const std::u16string bad = u"\\Users\\Me\\Sync\\" + std::u16string(1, char16_t(0xDC00));
  EXPECT_EQ(callback_relative_path(inside.c_str(), "C:\\Users\\Me\\Sync\\"), RootRelation::inside("/Docs/A.txt"));
  EXPECT_EQ(callback_relative_path(u"\\Users\\Me\\Sync", "C:\\Users\\Me\\Sync"), RootRelation::root());
  EXPECT_EQ(callback_relative_path(u"\\Users\\Me\\SyncX\\a", "C:\\Users\\Me\\Sync"), RootRelation::outside());
  EXPECT_EQ(callback_relative_path(bad.c_str(), "C:\\Users\\Me\\Sync"), std::nullopt);
  EXPECT_EQ(callback_relative_path(nullptr, "C:\\Users\\Me\\Sync"), std::nullopt);
  EXPECT_EQ(inside_path(RootRelation::inside("/a")), "/a");
  EXPECT_EQ(inside_path(RootRelation::root()), std::nullopt);
  EXPECT_EQ(inside_path(RootRelation::outside()), std::nullopt);
  EXPECT_EQ(inside_path(std::nullopt), std::nullopt);
}

}  // namespace
}  // namespace quenzil::cfapi
