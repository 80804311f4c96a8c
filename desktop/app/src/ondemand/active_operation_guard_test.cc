#include "app/src/ondemand/active_operation_guard.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "testing/ondemand/ondemand_test_fixture.h"

namespace quenzil::app {
namespace {

using ::testing::ElementsAre;

using ActiveOperationGuardTest = testkit::OnDemandTest;

TEST_F(ActiveOperationGuardTest, TheStatusIsSyncingWhileAnyOperationRuns) {
  attach_handle();
  std::optional<ActiveOperationGuard> first(std::in_place, state_);
  ASSERT_TRUE(handle_->await_events(1));
  {
    ActiveOperationGuard second(state_);
    ActiveOperationGuard moved(std::move(second));  // a moved guard counts once
    EXPECT_EQ(state_.active_operations->load(), 2u);
  }
  EXPECT_EQ(state_.active_operations->load(), 1u);
  first.reset();
  EXPECT_EQ(state_.active_operations->load(), 0u);
  ASSERT_TRUE(handle_->await_events(2));
  EXPECT_THAT(published_states(), ElementsAre("syncing", "idle"));
}

// An operation shown only when published (a close the provider has yet to
// take up) counts in a status published while it runs, asks for none
// itself, and one that ends with nothing done leaves no trace; an
// operation shown at once that starts meanwhile shows.
TEST_F(ActiveOperationGuardTest, AnOperationShownWhenPublishedCountsButAsksForNoStatus) {
  attach_handle();
  {
    ActiveOperationGuard heard(state_, OperationShown::kWhenPublished);
    EXPECT_EQ(state_.active_operations->load(), 1u);
  }
  EXPECT_EQ(state_.active_operations->load(), 0u);

  std::optional<ActiveOperationGuard> heard(std::in_place, state_, OperationShown::kWhenPublished);
  {
    ActiveOperationGuard sending(state_);
    ASSERT_TRUE(handle_->await_events(1));
  }
  heard.reset();
  ASSERT_TRUE(handle_->await_events(2));
  EXPECT_THAT(published_states(), ElementsAre("syncing", "idle"));
}

TEST_F(ActiveOperationGuardTest, CountsWithoutAShellToTell) {
  {
    ActiveOperationGuard guard(state_);
    EXPECT_EQ(state_.active_operations->load(), 1u);
  }
  EXPECT_EQ(state_.active_operations->load(), 0u);
  EXPECT_TRUE(handle_->events().empty());
}

}  // namespace
}  // namespace quenzil::app
