// The watch's fold on a faked source: the test sends the changes itself and
// moves the clock.
#include "app/src/network_watch/network_watch.h"

#include <gtest/gtest.h>

#include <thread>

#include "base/log/log_capture.h"

namespace quenzil::app {
namespace {

constexpr const char* kTarget = "quenzil_tauri_lib::network_watch";
constexpr const char* kLine = "network change detected — retrying connections now";

class NetworkWatchTest : public ::testing::Test {
 protected:
  // Waits (bounded, in real time) for the daemon's wake-up.
  bool daemon_woken() {
    return targets_.daemon_wake->wait(rt::CancelToken::with_timeout(base::system_clock(), 20'000)) ==
           rt::NotifyWait::kNotified;
  }

  log::LogCapture capture_;
  std::shared_ptr<base::ManualClock> clock_ = std::make_shared<base::ManualClock>(1'000'000);
  NetworkWatchTargets targets_{std::make_shared<rt::Notify>(), std::make_shared<rt::Notify>(), clock_};
};

TEST_F(NetworkWatchTest, FiveChangesWithinASecondGiveOneLineAndOneWakeUpOfEach) {
  auto [sender, receiver] = rt::make_channel<NetworkChange>(kNetworkChangeCapacity);
  NetworkWatchTask task = NetworkWatchTask::spawn(std::move(receiver), targets_);
  rt::NotifyWait reconnect = rt::NotifyWait::kCancelled;
  std::thread bridge([&] { reconnect = targets_.reconnect_now->wait_for(*clock_, 3'600'000); });
  ASSERT_TRUE(clock_->await_blocked(1));  // the bridge waits out its back-off

  ASSERT_TRUE(sender.send({}));
  ASSERT_TRUE(clock_->await_blocked(2));  // the watch settles
  for (int i = 0; i < 4; ++i) {
    clock_->advance(250);
    ASSERT_TRUE(sender.send({}));
  }
  clock_->advance(500);  // 1.5 s after the first change
  bridge.join();
  EXPECT_EQ(reconnect, rt::NotifyWait::kNotified);
  ASSERT_TRUE(daemon_woken());
  EXPECT_EQ(targets_.daemon_wake->wait_for(*clock_, 0), rt::NotifyWait::kTimedOut) << "one wake-up only";
  EXPECT_EQ(capture_.messages(kTarget), (std::vector<std::string>{kLine}));

  // A change after the fold starts a reaction of its own.
  ASSERT_TRUE(sender.send({}));
  ASSERT_TRUE(clock_->await_blocked(1));
  clock_->advance(1500);
  ASSERT_TRUE(daemon_woken());
  EXPECT_EQ(capture_.messages(kTarget), (std::vector<std::string>{kLine, kLine}));

  // A reconnect wake-up is not kept for a bridge that is connected now.
  EXPECT_EQ(targets_.reconnect_now->wait_for(*clock_, 0), rt::NotifyWait::kTimedOut);

  // The task ends once every source has gone.
  sender.close();
  task.join();
}

TEST_F(NetworkWatchTest, AChangeStillSettlingWhenTheSourceGoesIsDroppedWithTheTask) {
  auto [sender, receiver] = rt::make_channel<NetworkChange>(kNetworkChangeCapacity);
  {
    NetworkWatchTask task = NetworkWatchTask::spawn(std::move(receiver), targets_);
    ASSERT_TRUE(sender.send({}));
    ASSERT_TRUE(clock_->await_blocked(1));
  }  // dropped while settling: stopped and joined
  EXPECT_TRUE(capture_.messages(kTarget).empty());
  EXPECT_EQ(targets_.daemon_wake->wait_for(*clock_, 0), rt::NotifyWait::kTimedOut);
}

}  // namespace
}  // namespace quenzil::app
