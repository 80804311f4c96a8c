#include "app/src/watcher/watch_backlog.h"

#include <gtest/gtest.h>

#include "base/clock.h"

namespace quenzil::app {
namespace {

// Whether `wake` holds a wake-up now (taking it).
bool woken(rt::Notify& wake) { return wake.wait_for(base::system_clock(), 0) == rt::NotifyWait::kNotified; }

TEST(WatchBacklog, IsBusyFromTheReadUntilItsEventsAreClassifiedAndCountsRecordsUntilTaken) {
  WatchBacklog backlog;
  EXPECT_FALSE(backlog.busy());
  backlog.set_reading(true);
  EXPECT_TRUE(backlog.busy());
  backlog.event_queued();
  backlog.event_queued();
  backlog.set_reading(false);
  EXPECT_TRUE(backlog.busy()) << "two events wait for the classifier";
  backlog.record_sent();
  backlog.event_done();
  backlog.record_sent();
  backlog.record_sent();
  backlog.event_done();
  EXPECT_FALSE(backlog.busy());
  EXPECT_EQ(backlog.records_left(), 3u);
  backlog.records_taken(2);
  EXPECT_EQ(backlog.records_left(), 1u);
}

TEST(WatchBacklog, AWakeUpAskedForWhileBusyComesOnceWhenItSettles) {
  WatchBacklog backlog;
  auto wake = std::make_shared<rt::Notify>();
  backlog.set_reading(true);
  backlog.event_queued();
  backlog.wake_when_settled(wake);
  backlog.set_reading(false);
  EXPECT_FALSE(woken(*wake)) << "an event still waits for the classifier";
  backlog.event_done();
  EXPECT_TRUE(woken(*wake));
  backlog.set_reading(true);
  backlog.set_reading(false);
  EXPECT_FALSE(woken(*wake)) << "once per request";

  backlog.wake_when_settled(wake);
  EXPECT_TRUE(woken(*wake)) << "not busy when asked: at once";
}

}  // namespace
}  // namespace quenzil::app
