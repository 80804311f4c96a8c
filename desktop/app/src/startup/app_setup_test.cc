/*
 * Checks setup_app with a fake set of steps that records the name of each call in order. Each test
 * then compares that list: the full order on success, the stop after a declined single-instance
 * check, the stop after a failing tray, and how the minimized flag is read from the arguments.
 */
#include "app/src/startup/app_setup.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace quenzil::app {
namespace {

class RecordingSteps final : public SetupSteps {
 public:
  // Returned by the single-instance check; false makes setup_app return kHandedOver at once.
  bool answers_instance = true;
  // When set, build_tray fails with "no tray", and setup_app must hand that error back unchanged.
  bool tray_fails = false;
  std::vector<std::string> calls;

  bool acquire_single_instance() override {
    calls.push_back("single_instance");
    return answers_instance;
  }
  void store_app_handle() override { calls.push_back("app_handle"); }
  void register_toast_app_id() override { calls.push_back("toast_app_id"); }
  base::Status build_tray() override {
    calls.push_back("tray");
    if (tray_fails) return std::unexpected(base::Error("no tray"));
    return {};
  }
  void spawn_tray_status_task() override { calls.push_back("tray_status"); }
  void spawn_eviction_sweeper() override { calls.push_back("eviction_sweeper"); }
  void start_network_watch() override { calls.push_back("network_watch"); }
  // Puts the flag into the recorded text, so the minimized cases can read it off the last call.
  void spawn_startup_task(bool minimized) override {
    calls.push_back(minimized ? "startup minimized" : "startup");
  }
};

TEST(SetupApp, RunsTheStepsInOrderAndTheStartupTaskLast) {
  RecordingSteps steps;
  const std::vector<std::string> args = {"/usr/bin/quenzil"};
  auto outcome = setup_app(steps, args);
  ASSERT_TRUE(outcome.has_value());
  EXPECT_EQ(*outcome, SetupOutcome::kRunning);
  EXPECT_EQ(steps.calls, (std::vector<std::string>{"single_instance", "app_handle", "toast_app_id", "tray",
                                                   "tray_status", "eviction_sweeper", "network_watch",
                                                   "startup"}));
}

TEST(SetupApp, ASecondInstanceStopsBeforeAnythingElse) {
  RecordingSteps steps;
  steps.answers_instance = false;
  const std::vector<std::string> args = {"quenzil"};
  auto outcome = setup_app(steps, args);
  ASSERT_TRUE(outcome.has_value());
  EXPECT_EQ(*outcome, SetupOutcome::kHandedOver);
  EXPECT_EQ(steps.calls, (std::vector<std::string>{"single_instance"}));
}

TEST(SetupApp, ATrayFailureIsReturnedAndNoTaskStarts) {
  RecordingSteps steps;
  steps.tray_fails = true;
  const std::vector<std::string> args = {"quenzil"};
  auto outcome = setup_app(steps, args);
  ASSERT_FALSE(outcome.has_value());
  EXPECT_EQ(outcome.error().message(), "no tray");
  EXPECT_EQ(steps.calls, (std::vector<std::string>{"single_instance", "app_handle", "toast_app_id", "tray"}));
}

// Only an argument equal to "--minimized" as a whole string counts, with case mattering, at any
// position including the program's own path; a repeated flag still counts.
TEST(SetupApp, MinimizedIsOneExactWholeArgumentAnywhere) {
  struct Case {
    std::vector<std::string> args;
    bool want;
  };
  const Case cases[] = {
      {{"quenzil", "--minimized"}, true},
      {{"--minimized"}, true},  // the program's path is tested too
      {{"quenzil", "--verbose", "--minimized", "--minimized"}, true},
      {{"quenzil", "--Minimized"}, false},
      {{"quenzil", "--minimized=1"}, false},
      {{"quenzil", " --minimized"}, false},
      {{"quenzil"}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.args));
    RecordingSteps steps;
    ASSERT_TRUE(setup_app(steps, c.args).has_value());
    // The start-up task is the last step, so on success its entry ends the list.
    EXPECT_EQ(steps.calls.back(), c.want ? "startup minimized" : "startup");
  }
}

}  // namespace
}  // namespace quenzil::app
