/*
 * Checks two things. Padded messages must parse back to their original fields at exactly the
 * requested size. Paddings too small for a field and markers that are missing, repeated or of a
 * different length must be refused.
 */
#include "testing/wire_bytes.h"

#include <gtest/gtest.h>

#include "testing/sync_pb/generated_sync_pb.h"

namespace quenzil::testkit {
namespace {

namespace pb = sync_pb::v1;

TEST(PadToSize, GivesExactlyTheSizeAndTheSameMessage) {
  pb::GetItemResponse original;
  original.mutable_item()->set_item_id("item-1");
  original.mutable_item()->set_name("a.txt");
  const std::string bytes = original.SerializeAsString();
  // Sizes around the points where the padding's length prefix grows a byte.
  for (std::size_t extra : {0u, 3u, 4u, 130u, 131u, 132u, 16'386u, 16'387u, 16'388u,
                            4u * 1024 * 1024 - 19}) {
    SCOPED_TRACE(extra);
    // Extra 0 returns the message unchanged; extra 3 is the smallest padding, a key plus a zero
    // length.
    auto padded = pad_to_size(bytes, bytes.size() + extra);
    ASSERT_TRUE(padded) << padded.error().message();
    EXPECT_EQ(padded->size(), bytes.size() + extra);
    pb::GetItemResponse parsed;
    ASSERT_TRUE(parsed.ParseFromString(*padded));
    EXPECT_EQ(parsed.item().item_id(), "item-1");
    EXPECT_EQ(parsed.item().name(), "a.txt");
  }
}

TEST(PadToSize, RefusesPaddingTooSmallForAField) {
  for (std::size_t extra : {1u, 2u}) {
    SCOPED_TRACE(extra);
    // 1 or 2 extra bytes cannot hold the 2-byte key and a length.
    EXPECT_FALSE(pad_to_size("ab", 2 + extra));
  }
  // A target below the message's own size fails the same size check.
  EXPECT_FALSE(pad_to_size("abc", 2));
}

TEST(ReplaceSameLength, SwapsTheOnlyOccurrence) {
  // The literal is split after \xfe; otherwise the hex escape would take the b as one more digit.
  EXPECT_EQ(replace_same_length("a@@b", "@@", "\xff\xfe").value(), "a\xff\xfe" "b");
  // Refused here: a second occurrence, no occurrence, and a replacement of another length.
  EXPECT_FALSE(replace_same_length("a@@b@@", "@@", "xx"));
  EXPECT_FALSE(replace_same_length("ab", "@@", "xx"));
  EXPECT_FALSE(replace_same_length("a@@b", "@@", "x"));
}

}  // namespace
}  // namespace quenzil::testkit
