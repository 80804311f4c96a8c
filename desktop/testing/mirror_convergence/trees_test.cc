/*
 * Tests read_server_tree on a small seeded drive, with listers that change the drive in the middle
 * of a walk or fail a listing. They check that a walk which saw the drive change is walked again,
 * and that a failure on an unchanged drive is returned.
 */
#include "testing/mirror_convergence/trees.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "base/clock.h"

namespace quenzil::testkit::mirror {
namespace {

using ::testing::HasSubstr;

// A drive with one space "Team" (id "s") holding D1/g.txt and D2/f.txt.
class ServerTreeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(model_.add_space("Team", {"s", ""}));
    ASSERT_TRUE(model_.create_folder("s", "D1", {"d1", ""}));
    ASSERT_TRUE(model_.put_file("d1", "g.txt", "g"));
    ASSERT_TRUE(model_.create_folder("s", "D2", {"d2", ""}));
    ASSERT_TRUE(model_.put_file("d2", "f.txt", "f"));
  }

  base::Result<TreePage> list(const std::string& parent, const std::string& token) {
    return model_.list_tree("s", parent, token, kMaxPageSize);
  }

  base::ManualClock clock_{1709280000000};
  DriveModel model_{clock_};
};

TEST_F(ServerTreeTest, AFolderDeletedAfterItsParentWasListedIsReadAsGone) {
  // Another client deletes D2 just after the walk listed the top level, so
  // D2's own listing finds it gone.
  bool deleted = false;
  // The delete moves the head cursor, so the first walk is thrown away; `deleted` keeps the second
  // walk from deleting again, and that walk finds no D2.
  auto tree = read_server_tree(model_, "s", [&](const std::string& parent, const std::string& token) {
    auto page = list(parent, token);
    if (!deleted && parent.empty()) {
      deleted = true;
      EXPECT_TRUE(model_.delete_item("d2", ""));
    }
    return page;
  });

  ASSERT_TRUE(tree) << base::format_error_chain(tree.error());
  EXPECT_EQ(*tree, (Tree{.files = {{"Team/D1/g.txt", "g"}}, .folders = {"Team", "Team/D1"}}));
}

TEST_F(ServerTreeTest, AListingThatFailsOnAnUnchangedDriveFailsTheRead) {
  // The head cursor never moves here, so the first walk's failure stands without a second walk.
  auto tree = read_server_tree(model_, "s", [&](const std::string& parent, const std::string& token) {
    if (parent == "d2") return base::Result<TreePage>(base::fail("d2 is lost"));
    return list(parent, token);
  });

  ASSERT_FALSE(tree);
  EXPECT_THAT(base::format_error_chain(tree.error()), HasSubstr("d2 is lost"));
}

}  // namespace
}  // namespace quenzil::testkit::mirror
