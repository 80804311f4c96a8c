/*
 * Walks one slot through overlapping, late-ended and ended sign-ins, checking which tokens are
 * cancelled and when cancel reports one running.
 */
#include "app/src/state/browser_sign_in_slot.h"

#include <gtest/gtest.h>

namespace quenzil::app {
namespace {

TEST(BrowserSignInSlotTest, CancelsTheSignInThatRunsAndOnlyThatOne) {
  BrowserSignInSlot slot;
  EXPECT_FALSE(slot.cancel()) << "none runs";

  const auto first = slot.begin();
  const auto second = slot.begin();
  EXPECT_TRUE(first.stop.is_cancelled()) << "a new sign-in ends the one before";
  EXPECT_FALSE(second.stop.is_cancelled());

  // The first one ending late leaves the second in place.
  slot.end(first);
  EXPECT_TRUE(slot.cancel());
  EXPECT_TRUE(second.stop.is_cancelled());
  EXPECT_FALSE(slot.cancel()) << "cancelled sign-ins no longer run";

  // Ending with its own ticket empties the slot, so cancel finds nothing and the third token stays
  // uncancelled.
  const auto third = slot.begin();
  slot.end(third);
  EXPECT_FALSE(slot.cancel()) << "an ended sign-in cannot be cancelled";
  EXPECT_FALSE(third.stop.is_cancelled());
}

}  // namespace
}  // namespace quenzil::app
