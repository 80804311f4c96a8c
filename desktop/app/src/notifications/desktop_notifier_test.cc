#include "app/src/notifications/desktop_notifier.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "base/log/log_capture.h"
#include "base/rt/notify.h"
#include "testing/scoped_env.h"

namespace quenzil::app {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;

constexpr const char* kTarget = "quenzil_tauri_lib::notifications";

std::vector<std::string> warnings(const log::LogCapture& capture) {
  std::vector<std::string> out;
  for (const auto& line : capture.lines()) {
    if (line.level == log::Level::Warn && line.target == kTarget) out.push_back(line.message);
  }
  return out;
}

// Shows nothing until the test lets it, and records what it was given.
class HeldBackend final : public NotificationBackend {
 public:
  base::Status init(const std::string& app_name) override {
    app_name_ = app_name;
    return {};
  }
  base::Status show(const std::string& title, const std::string& body) override {
    if (titles_.empty()) release_.wait();  // the first one is held
    titles_.push_back(title);
    bodies_.push_back(body);
    return {};
  }
  rt::Notify release_;
  std::string app_name_;
  std::vector<std::string> titles_;  // read after await_idle
  std::vector<std::string> bodies_;
};

TEST(NotificationBodyMarkup, ShowsTheTextAsWritten) {
  struct Case {
    const char* text;
    const char* markup;
  };
  const Case cases[] = {
      {"plan.txt was updated", "plan.txt was updated"},
      {"R&D <draft>.txt was updated", "R&amp;D &lt;draft&gt;.txt was updated"},
      {"Ann's \"notes\"", "Ann&apos;s &quot;notes&quot;"},
      {"<b>bold</b>", "&lt;b&gt;bold&lt;/b&gt;"},
  };
  for (const Case& c : cases) EXPECT_EQ(notification_body_markup(c.text), c.markup) << c.text;
}

TEST(DesktopNotifier, ShowingNeverWaitsAndAFullQueueDropsWithAWarning) {
  log::LogCapture capture;
  auto backend = std::make_unique<HeldBackend>();
  HeldBackend& held = *backend;
  DesktopNotifier notifier("Quenzil", "com.tolvek.quenzil", std::move(backend), 2);

  // The first is taken and held by the backend, two wait in the queue, and
  // the queue has no room for more: those are dropped at once.
  notifier.show("first", "");
  for (int i = 0; i < 50 && warnings(capture).empty(); ++i) {
    notifier.show("extra " + std::to_string(i), "");
  }
  ASSERT_FALSE(warnings(capture).empty());
  EXPECT_THAT(warnings(capture)[0], HasSubstr("failed: too many notifications waiting"));

  held.release_.notify_one();
  ASSERT_TRUE(notifier.await_idle());
  EXPECT_EQ(held.app_name_, "Quenzil");
  ASSERT_GE(held.titles_.size(), 3u);
  EXPECT_EQ(held.titles_[0], "first");
  EXPECT_LE(held.titles_.size(), 4u);  // the held one, at most two that waited, the summary
}

// A burst larger than the queue ends with one notification that says how
// many did not fit, never silently short.
TEST(DesktopNotifier, WhatDidNotFitIsSummedUpAfterTheRest) {
  auto backend = std::make_unique<HeldBackend>();
  HeldBackend& held = *backend;
  DesktopNotifier notifier("Quenzil", "com.tolvek.quenzil", std::move(backend), 16);
  constexpr size_t kBurst = 40;
  for (size_t i = 0; i < kBurst; ++i) notifier.show("change " + std::to_string(i), "body");
  held.release_.notify_one();
  ASSERT_TRUE(notifier.await_idle());

  ASSERT_GE(held.titles_.size(), 2u);
  const size_t shown = held.titles_.size() - 1;
  EXPECT_LE(shown, 17u);  // the one taken at once and the queue's sixteen
  for (size_t i = 0; i < shown; ++i) EXPECT_EQ(held.bodies_[i], "body");
  EXPECT_EQ(held.titles_.back(), "Quenzil");
  EXPECT_EQ(held.bodies_.back(), "and " + std::to_string(kBurst - shown) + " more changes");

  // The next burst that fits shows as it is, with no summary left over.
  notifier.show("later", "body");
  ASSERT_TRUE(notifier.await_idle());
  EXPECT_EQ(held.titles_.back(), "later");
}

TEST(DesktopNotifier, WithoutANotificationDaemonEachNotificationIsOneWarning) {
  log::LogCapture capture;
  ::quenzil::testkit::ScopedEnv bus("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/quenzil-test-bus");
  ::quenzil::testkit::ScopedEnv display("DISPLAY", std::nullopt);
  DesktopNotifier notifier("Quenzil", "com.tolvek.quenzil", make_libnotify_backend());
  notifier.show("Sync conflict", "report.docx needs attention");
  ASSERT_TRUE(notifier.await_idle());

  const auto lines = warnings(capture);
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_THAT(lines[0], HasSubstr("could not register app id com.tolvek.quenzil for notifications: "));
  EXPECT_THAT(lines[1], HasSubstr("notification 'Sync conflict' failed: "));
}

}  // namespace
}  // namespace quenzil::app
