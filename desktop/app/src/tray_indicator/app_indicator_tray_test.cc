// The tray on the real indicator library, under a private X server and
// D-Bus session (the test runs through xvfb-run and dbus-run-session).
#include "app/src/tray_indicator/app_indicator_tray.h"

#include <gtk/gtk.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <thread>

#include "app/src/tray/png_image.h"
#include "app/src/tray/tray_status.h"
#include "base/files.h"
#include "base/log/log_capture.h"
#include "testing/temp_dir.h"
#include "testing/test_wait.h"

namespace quenzil::app {
namespace {

// Runs what other threads posted to the main context.
void run_posted_work() {
  while (g_main_context_pending(nullptr)) g_main_context_iteration(nullptr, FALSE);
}

// Each test gets its own temporary folder, and GTK is initialised per test.
class AppIndicatorTrayTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ::setenv("NO_AT_BRIDGE", "1", 1);  // no accessibility bus to start
    // gtk_init_check fails without a display, and the assert stops the test there.
    ASSERT_TRUE(gtk_init_check(nullptr, nullptr)) << "no display";
  }

  quenzil::testkit::TempDir dir_;
  std::vector<std::string> chosen_;
};

TEST_F(AppIndicatorTrayTest, BuildsTheMenuWithTheTextLineAndEightEntries) {
  auto tray = AppIndicatorTray::create(dir_.path(), [&](std::string_view id) { chosen_.emplace_back(id); });
  ASSERT_TRUE(tray) << tray.error().message();
  // Separators read as ""; index 5 is the pause item, which later tests check.
  EXPECT_EQ((*tray)->menu_lines(),
            (std::vector<std::string>{"Quenzil", "", "Open Quenzil", "", "Sync Now", "Pause Sync", "",
                                      "Force Full Resync", "", "Quit Quenzil"}));
  EXPECT_EQ((*tray)->title(), "Quenzil");
  // The first picture is Idle frame 0, named by its full path in the private folder.
  EXPECT_EQ((*tray)->icon_shown(), ((*tray)->icon_folder() / "quenzil-tray-idle-0.png").string());
  // Each activation runs the handler synchronously, so the ids reach chosen_ in click order.
  for (const char* id : {"open", "sync_now", "pause_resume", "force_full_resync", "quit"}) {
    (*tray)->activate_item(id);
  }
  EXPECT_EQ(chosen_, (std::vector<std::string>{"open", "sync_now", "pause_resume", "force_full_resync", "quit"}));
}

TEST_F(AppIndicatorTrayTest, CallsFromAnotherThreadReachTheIndicatorOnTheMainThread) {
  auto created = AppIndicatorTray::create(dir_.path(), {});
  ASSERT_TRUE(created);
  const std::shared_ptr<AppIndicatorTray> tray = *created;
  const TrayIconImage syncing = render_tray_icon(TrayIconState::kSyncing, 3);
  // Calls from this thread only queue their widget changes.
  std::thread worker([&] {
    EXPECT_TRUE(tray->set_tooltip("Quenzil — Uploading report.docx (50%)"));
    EXPECT_TRUE(tray->set_image(TrayIconState::kSyncing, 3, syncing));
    tray->set_item_label("pause_resume", "Resume Sync");
  });
  worker.join();
  EXPECT_EQ(tray->title(), "Quenzil") << "nothing changes off the main thread";
  // Draining the main context applies the queued tooltip, picture and label.
  run_posted_work();
  EXPECT_EQ(tray->title(), "Quenzil — Uploading report.docx (50%)");
  EXPECT_EQ(tray->menu_lines()[0], "Quenzil — Uploading report.docx (50%)");
  EXPECT_EQ(tray->menu_lines()[5], "Resume Sync");
  EXPECT_EQ(tray->icon_shown(), (tray->icon_folder() / "quenzil-tray-syncing-3.png").string());

  // Decodes the written file and compares its pixels with the rendered image byte for byte.
  const auto png = base::read_whole_file(base::posix_file_system(), tray->icon_folder() / "quenzil-tray-syncing-3.png");
  ASSERT_TRUE(png);
  const auto picture = decode_png_rgba(*png);
  ASSERT_TRUE(picture);
  EXPECT_TRUE(std::equal(syncing.begin(), syncing.end(), picture->pixels.begin(), picture->pixels.end()));
}

TEST_F(AppIndicatorTrayTest, TheMenuDrivesThePauseFlagAndTheStatusTaskTheIcon) {
  // The file system is shared with a no-op deleter, because posix_file_system() is not owned here.
  const AppState state = AppState::create(
      std::make_shared<base::ManualClock>(1'000'000),
      std::shared_ptr<base::FileSystem>(&base::posix_file_system(), [](base::FileSystem*) {}), dir_.path());
  int shown = 0;
  TrayActions actions;
  actions.show_main_window = [&] { ++shown; };
  // The preferred folder works, so the fallback is never made.
  auto tray = build_tray(state, actions, TrayIconPlaces{.preferred = dir_.path(), .fallback = dir_.file("unused")});
  ASSERT_TRUE(tray) << tray.error().message();
  (*tray)->activate_item("open");
  EXPECT_EQ(shown, 1);
  (*tray)->activate_item("pause_resume");
  EXPECT_TRUE(state.paused->load());
  EXPECT_EQ((*tray)->menu_lines()[5], "Resume Sync");
  (*tray)->activate_item("pause_resume");
  EXPECT_FALSE(state.paused->load());
  EXPECT_EQ((*tray)->menu_lines()[5], "Pause Sync");

  state.status->lock()->state = SyncState::kOffline;
  // Ticking on the main thread applies the Offline picture at once.
  TrayStatusTicker ticker(*tray);
  ticker.tick(TrayStatusSources::of(state));
  EXPECT_EQ((*tray)->icon_shown(), ((*tray)->icon_folder() / "quenzil-tray-offline-0.png").string());
}

// A desktop without a notification-area host (this test's session has
// none): the library puts up its stand-in icon, and changing the picture
// afterwards keeps the program alive and the picture shown.
TEST_F(AppIndicatorTrayTest, WithoutAHostThePictureStillChanges) {
  log::LogCapture capture;
  auto created = AppIndicatorTray::create(dir_.path(), {});
  ASSERT_TRUE(created) << created.error().message();
  const std::shared_ptr<AppIndicatorTray> tray = *created;
  // Pumps the main loop for up to kTestWait until the host warning is logged.
  const auto deadline = std::chrono::steady_clock::now() + testkit::kTestWait;
  while (capture.messages("quenzil_tauri_lib::tray").empty() && std::chrono::steady_clock::now() < deadline) {
    g_main_context_iteration(nullptr, FALSE);
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  // The warning is throttled: a tray of an earlier test may have given it
  // already, and this one then carries its count.
  ASSERT_THAT(capture.messages("quenzil_tauri_lib::tray"),
              ::testing::ElementsAre(::testing::StartsWith(
                  "tray: no notification-area host answers; the icon is not shown")));
  // Each state at frame 1 is a new picture, so each one is written and then applied when the
  // posted work is drained.
  for (const TrayIconState state : {TrayIconState::kSyncing, TrayIconState::kOffline, TrayIconState::kIdle}) {
    ASSERT_TRUE(tray->set_image(state, 1, render_tray_icon(state, 1)));
    run_posted_work();
  }
  EXPECT_EQ(tray->icon_shown(), (tray->icon_folder() / "quenzil-tray-idle-1.png").string());
}

TEST_F(AppIndicatorTrayTest, TheIconFolderGoesWithTheTray) {
  std::filesystem::path folder;
  {
    auto tray = AppIndicatorTray::create(dir_.path(), {});
    ASSERT_TRUE(tray);
    folder = (*tray)->icon_folder();
    EXPECT_TRUE(std::filesystem::exists(folder / "quenzil-tray-idle-0.png"));
    // mkdtemp leaves the folder at owner-only permissions, 0700.
    EXPECT_EQ(std::filesystem::status(folder).permissions() & std::filesystem::perms::all,
              std::filesystem::perms::owner_all);
  }
  // The tray was dropped on this thread at the end of the block, so the folder is already gone.
  EXPECT_FALSE(std::filesystem::exists(folder));
  // A missing parent makes mkdtemp fail, so create returns an error.
  EXPECT_FALSE(AppIndicatorTray::create(dir_.file("missing"), {}));
}

// A runtime folder that is missing or closed to the user leaves the
// pictures to a private folder of the data folder, with a warning.
TEST_F(AppIndicatorTrayTest, AnUnusableRuntimeFolderLeavesThePicturesToTheDataFolder) {
  const AppState state = AppState::create(
      std::make_shared<base::ManualClock>(1'000'000),
      std::shared_ptr<base::FileSystem>(&base::posix_file_system(), [](base::FileSystem*) {}), dir_.path());
  log::LogCapture capture;
  // The preferred folder does not exist, so the first create fails with ENOENT.
  const TrayIconPlaces places{.preferred = dir_.file("no such runtime folder"), .fallback = dir_.file("data") / "tray"};
  auto tray = build_tray(state, TrayActions{}, places);
  ASSERT_TRUE(tray) << tray.error().message();
  EXPECT_EQ((*tray)->icon_folder().parent_path(), places.fallback);
  EXPECT_TRUE(std::filesystem::exists((*tray)->icon_folder() / "quenzil-tray-idle-0.png"));
  // ensure_private_dir made the fallback folder owner-only.
  EXPECT_EQ(std::filesystem::status(places.fallback).permissions() & std::filesystem::perms::all,
            std::filesystem::perms::owner_all);
  const auto warnings = capture.messages("quenzil_tauri_lib::tray");
  // Exactly one warning: the first failure, with the fallback folder named.
  ASSERT_EQ(warnings.size(), 1u);
  EXPECT_EQ(warnings[0], "creating the tray icon folder under " + places.preferred.string() +
                             " failed: No such file or directory; the tray pictures go under " +
                             places.fallback.string());
}

}  // namespace
}  // namespace quenzil::app
