/*
 * Tests of Guarded's lock, get and set, and of OnceSlot keeping only the first value set.
 */
#include "base/rt/guarded.h"

#include <gtest/gtest.h>

#include <string>

#include "base/rt/once_slot.h"

namespace quenzil::rt {
namespace {

TEST(Guarded, ReachesTheValueOnlyThroughItsLock) {
  Guarded<std::string> text(std::string("idle"));
  {
    auto locked = text.lock();
    locked->append("!");
  }
  EXPECT_EQ(text.get(), "idle!");
  text.set("syncing");
  // The temporary Locked keeps the lock until the comparison is done.
  EXPECT_EQ(*text.lock(), "syncing");
}

TEST(OnceSlot, KeepsTheFirstValue) {
  OnceSlot<int> slot;
  EXPECT_EQ(slot.get(), std::nullopt);
  EXPECT_TRUE(slot.set(1));
  EXPECT_FALSE(slot.set(2));
  EXPECT_EQ(slot.get(), 1);
}

}  // namespace
}  // namespace quenzil::rt
