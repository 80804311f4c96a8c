/*
 * Tests the folder commands with a data folder path that does not exist yet under a temporary
 * folder, and a recording host whose opened folders are read under its mutex.
 */
#include "app/src/commands/folder_commands.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>

#include "testing/app_state/test_app_state.h"
#include "testing/app_state/recording_command_host.h"
#include "testing/temp_dir.h"

namespace quenzil::app {
namespace {

using ::testing::ElementsAre;
namespace fs = std::filesystem;

class FolderCommandsTest : public ::testing::Test {
 protected:
  void sign_in(fs::path root) {
    AuthConfig config;
    config.sync_root = std::move(root);
    state_.auth_config->set(config);
  }
  std::vector<fs::path> opened() {
    rt::MutexLock lock(host_.shell()->mutex);
    return host_.shell()->opened_folders;
  }

  quenzil::testkit::TempDir dir_;
  // Left uncreated so the config-folder test sees it made.
  fs::path data_dir_ = dir_.file("data/Quenzil");
  AppState state_ = testkit::test_app_state(std::make_shared<base::ManualClock>(1'000), data_dir_);
  testkit::RecordingCommandHost host_;
};

TEST_F(FolderCommandsTest, OpensTheSyncFolderOnlyWhenItIsAnExistingFolder) {
  EXPECT_EQ(open_sync_folder(state_, host_).error().message(), "not authenticated");
  // A missing root is refused and must not be created by the check.
  sign_in(dir_.file("gone"));
  EXPECT_EQ(open_sync_folder(state_, host_).error().message(), dir_.file("gone").string() + " is not an existing folder");
  EXPECT_FALSE(fs::exists(dir_.file("gone")));
  std::ofstream(dir_.file("a file")) << "x";
  sign_in(dir_.file("a file"));
  EXPECT_FALSE(open_sync_folder(state_, host_));
  // A relative name is refused on its form alone, before any disk lookup.
  sign_in("Quenzil");
  EXPECT_EQ(open_sync_folder(state_, host_).error().message(), "Quenzil is not an existing folder");
  sign_in(dir_.path());
  // Only an absolute, existing folder reaches the host.
  ASSERT_TRUE(open_sync_folder(state_, host_));
  EXPECT_THAT(opened(), ElementsAre(dir_.path()));
}

TEST_F(FolderCommandsTest, TheConfigFolderIsMadeAgainWhenMissing) {
  // data/Quenzil is made together with its parent, then opened.
  ASSERT_TRUE(open_config_folder(state_, host_));
  EXPECT_TRUE(fs::is_directory(data_dir_));
  EXPECT_THAT(opened(), ElementsAre(data_dir_));
}

// Keys keep their order, and logPath is the data folder joined with logs/quenzil.log.
TEST_F(FolderCommandsTest, CapabilitiesSayWhetherThisProcessServesFilesOnDemand) {
  // No on-demand file service: the interface's note says so.
  EXPECT_EQ(sync_capabilities_json(state_).dump(),
            R"({"onDemandAvailable":false,"platform":"linux","logPath":")" + data_dir_.string() +
                R"(/logs/quenzil.log"})");
  state_.on_demand_available->store(true);
  EXPECT_EQ(sync_capabilities_json(state_)["onDemandAvailable"], true);
}

TEST_F(FolderCommandsTest, UpdatesAreFixedAnswers) {
  // Fixed answers: nothing newer, and applying always fails.
  EXPECT_EQ(update_info_json().dump(),
            R"({"currentVersion":"0.1.0","availableVersion":null,"releaseNotes":null,"isNewer":false})");
  EXPECT_EQ(apply_update().error().message(), "auto-update not configured");
}

}  // namespace
}  // namespace quenzil::app
