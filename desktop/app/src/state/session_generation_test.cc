/*
 * Tests the session generation and its stop tokens against a real AppState. Advancing cancels only
 * the old generation's tokens. A token asked for a stale generation comes back already ended. A
 * wait holding the token ends as cancelled when the generation moves on.
 */
#include "app/src/state/session_generation.h"

#include <gtest/gtest.h>

#include <future>
#include <memory>

#include "base/rt/notify.h"

namespace quenzil::app {
namespace {

class SessionGenerationTest : public ::testing::Test {
 protected:
  std::shared_ptr<base::ManualClock> clock_ = std::make_shared<base::ManualClock>(1'000);
  AppState state_ = AppState::create(clock_, base::unowned_file_system(base::posix_file_system()), "/nonexistent/quenzil-data");
};

TEST_F(SessionGenerationTest, AdvancingEndsTheTokensOfTheOldSessionOnly) {
  // A freshly created state's counter holds 0, so this is the current session's token.
  const rt::CancelToken first = session_stop_token(state_, 0);
  EXPECT_FALSE(first.is_cancelled());
  EXPECT_EQ(advance_session_generation(state_), 1u);
  EXPECT_TRUE(first.is_cancelled());
  EXPECT_FALSE(is_current_session(state_, 0));

  const rt::CancelToken second = session_stop_token(state_, 1);
  // The second request finds the map entry the first one made and returns that token, not a new
  // one.
  const rt::CancelToken again = session_stop_token(state_, 1);
  EXPECT_FALSE(second.is_cancelled());
  second.cancel();  // copies of one session's token share its end
  EXPECT_TRUE(again.is_cancelled());
}

TEST_F(SessionGenerationTest, AStaleSessionGetsAnEndedToken) {
  advance_session_generation(state_);
  EXPECT_TRUE(session_stop_token(state_, 0).is_cancelled());
  // 7 is ahead of the counter, not behind it; any value but the current one gets an ended token.
  EXPECT_TRUE(session_stop_token(state_, 7).is_cancelled());
}

TEST_F(SessionGenerationTest, AWaitHoldingTheTokenEndsWhenTheGenerationMovesOn) {
  const rt::CancelToken stop = session_stop_token(state_, 0);
  auto waited = std::async(std::launch::async, [&] {
    return state_.daemon_wake->wait_for(*clock_, 10'000, stop);
  });
  // Ensures the waiter is already blocked on the manual clock, so the advance below lands inside
  // the wait.
  ASSERT_TRUE(clock_->await_blocked(1));
  advance_session_generation(state_);
  EXPECT_EQ(waited.get(), rt::NotifyWait::kCancelled);
}

}  // namespace
}  // namespace quenzil::app
