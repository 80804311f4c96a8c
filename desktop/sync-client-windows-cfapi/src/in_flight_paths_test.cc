#include "sync-client-windows-cfapi/src/in_flight_paths.h"

#include <gtest/gtest.h>

namespace quenzil::cfapi {
namespace {

TEST(InFlightPaths, ASecondRequestForARegisteredPathOnlySetsItsRerunFlag) {
  InFlightPaths paths;
  auto key = paths.begin_in_flight("/Docs/a.txt");
  ASSERT_TRUE(key);
  EXPECT_FALSE(key->take_rerun_flag());
  EXPECT_FALSE(paths.begin_in_flight("/Docs/a.txt"));
  EXPECT_FALSE(paths.begin_in_flight("/Docs/a.txt"));
  // Folded into one rerun, cleared when taken.
  EXPECT_TRUE(key->take_rerun_flag());
  EXPECT_FALSE(key->take_rerun_flag());
  // Paths compare byte for byte.
  EXPECT_TRUE(paths.begin_in_flight("/docs/a.txt"));
}

TEST(InFlightPaths, EndingUnlessAskedAgainKeepsAPathThatWasAskedForMeanwhile) {
  InFlightPaths paths;
  auto key = paths.begin_in_flight("/New/a.txt");
  ASSERT_TRUE(key);
  EXPECT_FALSE(paths.begin_in_flight("/New/a.txt"));
  // Asked for again: it stays registered, its flag taken.
  EXPECT_TRUE(key->end_unless_rerun());
  EXPECT_FALSE(key->take_rerun_flag());
  EXPECT_FALSE(paths.begin_in_flight("/New/a.txt"));
  EXPECT_TRUE(key->end_unless_rerun());
  // Not asked for again: it ends, and the key with it.
  EXPECT_FALSE(key->end_unless_rerun());
  EXPECT_FALSE(key->end_unless_rerun());
  EXPECT_TRUE(paths.begin_in_flight("/New/a.txt"));
}

TEST(InFlightPaths, EndingTheKeyFreesThePathAndDiscardsItsFlag) {
  InFlightPaths paths;
  {
    auto key = paths.begin_in_flight("/a");
    ASSERT_TRUE(key);
    EXPECT_FALSE(paths.begin_in_flight("/a"));
  }
  EXPECT_FALSE(paths.take_rerun_flag("/a"));
  auto again = paths.begin_in_flight("/a");
  ASSERT_TRUE(again);
  EXPECT_FALSE(again->take_rerun_flag());
  again->end();
  again->end();
  auto moved = paths.begin_in_flight("/a");
  ASSERT_TRUE(moved);
  InFlightPaths::Key taken = std::move(*moved);
  moved.reset();  // the moved-from key ends nothing
  EXPECT_FALSE(paths.begin_in_flight("/a"));
}

}  // namespace
}  // namespace quenzil::cfapi
