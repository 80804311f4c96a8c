/*
 * Tests the periodic sweeper on the fixture's controlled clock. Each test starts an
 * EvictionSweeper, waits until its thread is blocked on the clock, moves time on, and then checks
 * the hydration log lines and the files left. Each eviction in a sweep also waits out a write
 * window on the same clock. So run_sweep_until keeps advancing one quiet period whenever the
 * thread blocks, until the awaited outcome appears. Real time serves only as a 20 second limit on
 * these loops.
 */
#include "app/src/ondemand/eviction_sweeper.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <string>

#include "app/src/ondemand/hydration.h"
#include "testing/ondemand/hydration_test_fixture.h"
#include "base/log/log_capture.h"

namespace quenzil::app {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

constexpr char kTarget[] = "quenzil_tauri_lib::hydration";

class EvictionSweeperTest : public testkit::HydrationTest {
 protected:
  // Moves the clock one period on once the sweeper waits, then through the
  // write windows of the sweep's evictions, until `done` holds.
  void run_sweep_until(const std::function<bool()>& done) {
    // Waits until one thread is blocked on the clock, here the sweeper in its period wait, so the
    // advance cannot come before the wait has begun.
    ASSERT_TRUE(clock_.await_blocked(1));
    clock_.advance(kEvictionSweepPeriodMs);
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!done()) {
      ASSERT_LT(std::chrono::steady_clock::now(), give_up) << "the sweep did not finish";
      // Each time the thread blocks again with the goal not yet met, the clock moves one quiet
      // period so the current eviction's window can end.
      if (clock_.await_blocked(1, std::chrono::milliseconds(5)) && !done()) clock_.advance(kOwnWriteQuietMs);
    }
  }
  size_t lines() const { return capture_.messages(kTarget).size(); }

  log::LogCapture capture_;
};

TEST_F(EvictionSweeperTest, FirstSweepsOnePeriodAfterTheStartAndWarnsWithoutAnEngine) {
  state_.engine->set(std::nullopt);
  state_.storage_budget_bytes->store(600);
  EvictionSweeper sweeper(state_);
  ASSERT_TRUE(clock_.await_blocked(1));
  // One millisecond short of the period leaves the sweeper waiting with nothing logged; the last
  // millisecond starts the sweep.
  clock_.advance(kEvictionSweepPeriodMs - 1);
  ASSERT_TRUE(clock_.await_blocked(1));
  EXPECT_THAT(capture_.messages(kTarget), IsEmpty());
  clock_.advance(1);
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (lines() == 0) {
    ASSERT_LT(std::chrono::steady_clock::now(), give_up);
    clock_.await_blocked(1, std::chrono::milliseconds(5));
  }
  // With no engine, evict_to_budget fails; the sweeper logs the error and keeps running.
  EXPECT_THAT(capture_.messages(kTarget), ElementsAre("eviction sweeper: engine not started"));
  // The next sweep comes another period later, and warns again.
  run_sweep_until([&] { return lines() == 2; });
  EXPECT_THAT(capture_.messages(kTarget),
              ElementsAre("eviction sweeper: engine not started", "eviction sweeper: engine not started"));
}

TEST_F(EvictionSweeperTest, SweepsDownToTheBudgetAndLogsWhatItFreed) {
  // Copies of 300, 300 and 400 bytes, hydrated in that order, make 1,000 bytes against a budget of
  // 600, so the two oldest, 600 bytes, must go.
  for (const auto& [name, size] : {std::pair{"first", 300}, {"second", 300}, {"third", 400}}) {
    const std::string id = put(name, std::string(size, 'x'));
    ASSERT_TRUE(on_clock([&] { return hydrate_from_server(state_, id); }));
  }
  // Drops the hydration lines so only the sweep's own lines are checked.
  capture_.clear();
  state_.storage_budget_bytes->store(600);
  EvictionSweeper sweeper(state_);
  const auto freed = [&] {
    return std::ranges::any_of(capture_.messages(kTarget),
                               [](const std::string& line) { return line.starts_with("eviction sweep freed"); });
  };
  run_sweep_until(freed);
  EXPECT_THAT(capture_.messages(kTarget),
              ElementsAre("evicted Docs/first (300 bytes)", "evicted Docs/second (300 bytes)",
                          "eviction sweep freed 600 bytes across 2 items (400 bytes still local)"));
  EXPECT_FALSE(std::filesystem::exists(local("Docs/first")));
  EXPECT_FALSE(std::filesystem::exists(local("Docs/second")));
  EXPECT_TRUE(std::filesystem::exists(local("Docs/third")));
}

TEST_F(EvictionSweeperTest, WithoutABudgetItNeverSweeps) {
  const std::string id = put("kept", std::string(300, 'k'));
  ASSERT_TRUE(on_clock([&] { return hydrate_from_server(state_, id); }));
  capture_.clear();
  // No budget is stored here, and the sweeper skips every period while the budget reads 0.
  EvictionSweeper sweeper(state_);
  for (int period = 0; period < 3; ++period) {
    ASSERT_TRUE(clock_.await_blocked(1));
    clock_.advance(kEvictionSweepPeriodMs);
  }
  // A last wait shows the sweeper blocked again after the third period, so the empty log is not
  // just a sweep still under way.
  ASSERT_TRUE(clock_.await_blocked(1));
  EXPECT_THAT(capture_.messages(kTarget), IsEmpty());
  EXPECT_TRUE(std::filesystem::exists(local("Docs/kept")));
}

}  // namespace
}  // namespace quenzil::app
