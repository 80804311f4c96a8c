/*
 * Tests that different spellings of one path lock and match as one entry and that letter case
 * still tells paths apart. Also checks the canonical spelling itself on edge inputs.
 */
#include "app/src/sync_files/write_locked_paths.h"

#include <gtest/gtest.h>

namespace quenzil::app {
namespace {

TEST(WriteLockedPaths, MatchesOtherSpellingsOfTheSamePathButNotOtherCase) {
  WriteLockedPaths locked;
  locked.lock("/home/u/Sync/Docs/a.txt");
  EXPECT_TRUE(locked.contains("/home/u/Sync/Docs/a.txt"));
  EXPECT_TRUE(locked.contains("\\home\\u\\Sync\\Docs\\a.txt"));
  // A doubled separator, a "." component and a trailing separator all drop out of the spelling.
  EXPECT_TRUE(locked.contains("/home/u//Sync/./Docs/a.txt/"));
  EXPECT_FALSE(locked.contains("/home/u/Sync/docs/a.txt"));
  // Without its leading separator the path has a different spelling, so it does not match.
  EXPECT_FALSE(locked.contains("home/u/Sync/Docs/a.txt"));
  // Locking a file does not cover the folder that holds it.
  EXPECT_FALSE(locked.contains("/home/u/Sync/Docs"));
}

TEST(WriteLockedPaths, HoldsEachPathOnce) {
  WriteLockedPaths locked;
  locked.unlock("/never/locked");  // no effect
  locked.lock("/a/b");
  // This is the same path spelled another way, so the set still holds one entry and one unlock
  // clears it.
  locked.lock("/a\\b");
  locked.unlock("/a/b");
  EXPECT_FALSE(locked.contains("/a/b"));
}

TEST(CanonicalPathSpelling, JoinsComponentsWithOneSlash) {
  EXPECT_EQ(canonical_path_spelling("C:\\Users\\me\\Sync\\a.txt"), "C:/Users/me/Sync/a.txt");
  EXPECT_EQ(canonical_path_spelling("//a//./b/"), "/a/b");
  // ".." is kept as a component and never resolved.
  EXPECT_EQ(canonical_path_spelling("a/../b"), "a/../b");
  EXPECT_EQ(canonical_path_spelling(""), "");
  // The root keeps its single "/" and is not turned into "".
  EXPECT_EQ(canonical_path_spelling("/"), "/");
}

}  // namespace
}  // namespace quenzil::app
