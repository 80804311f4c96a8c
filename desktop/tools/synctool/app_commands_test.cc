// The application without a window answering command lines as a window's
// calls: pause, resume and "Sync now" change what its daemon does against
// the test server.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>

#include "app/auth/auth_config.h"
#include "app/auth/auth_config_file.h"
#include "testing/child_process.h"
#include "testing/file_wait.h"
#include "testing/sync_test_server.h"
#include "testing/temp_dir.h"

namespace quenzil {
namespace {

using namespace std::chrono_literals;
using testkit::SyncMethod;

class AppCommandsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto started = testkit::SyncTestServer::start({});
    ASSERT_TRUE(started) << base::format_error_chain(started.error());
    server_ = std::move(*started);
    ASSERT_TRUE(server_->model().add_space("Team", {"space", ""}));
    app::AuthConfig auth;
    auth.server_url = "http://127.0.0.1:1";  // no live events
    auth.grpc_url = server_->url();
    auth.bearer_token = "test-token";
    auth.username = "ann";
    auth.device_id = "dev-1";
    auth.device_name = "Test device";
    auth.sync_root = dir_.file("root");
    auth.selected_space_ids = {"space"};
    ASSERT_TRUE(app::save_auth_config(base::posix_file_system(), data_dir_ / "auth.json", auth));
    ASSERT_EQ(::mkfifo(script_.c_str(), 0600), 0);
  }

  void TearDown() override {
    if (lines_ >= 0) ::close(lines_);
  }

  // Starts the application on the script pipe; its daemon waits ten
  // minutes between rounds unless woken.
  void start_app() {
    app_.emplace(QUENZIL_SYNCTOOL_PATH,
                 std::vector<std::string>{"app", "--data-dir", data_dir_.string(), "--poll-ms", "600000",
                                          "--script", script_.string()});
    ASSERT_TRUE(app_->started());
    lines_ = ::open(script_.c_str(), O_WRONLY | O_CLOEXEC);
    ASSERT_GE(lines_, 0);
  }

  void send(const std::string& line) {
    const std::string text = line + "\n";
    ASSERT_EQ(::write(lines_, text.data(), text.size()), static_cast<ssize_t>(text.size()));
  }

  // Reads output lines until one holds every part of `wanted`; whether one
  // came within `timeout`.
  bool read_until(std::initializer_list<std::string_view> wanted, std::chrono::milliseconds timeout = 20s) {
    const auto end = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < end) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
      const std::optional<std::string> line = app_->first_line(std::max(left, 1ms));
      if (!line) return false;
      bool all = true;
      for (const std::string_view part : wanted) all = all && line->find(part) != std::string::npos;
      if (all) return true;
    }
    return false;
  }

  bool status_line(std::string_view state, std::chrono::milliseconds timeout = 20s) {
    const std::string text = "\"state\":\"" + std::string(state) + "\"";
    return read_until({"\"event\":\"sync:status_changed\"", text}, timeout);
  }

  // Sends "sync_now" until a status of `state` comes, within 20 s in all;
  // whether one came. "Sync now" wakes only a daemon that waits at that
  // moment, so it goes again after each short wait without the status.
  bool nudge_until_status(std::string_view state) {
    const auto end = std::chrono::steady_clock::now() + 20s;
    while (std::chrono::steady_clock::now() < end) {
      send("sync_now");
      if (status_line(state, 100ms)) return true;
    }
    return false;
  }

  testkit::TempDir dir_;
  std::filesystem::path data_dir_ = dir_.file("data");
  std::filesystem::path script_ = dir_.file("script");
  std::unique_ptr<testkit::SyncTestServer> server_;
  std::optional<testkit::ChildProcess> app_;
  int lines_ = -1;
};

TEST_F(AppCommandsTest, PauseResumeAndSyncNowSteerTheDaemon) {
  start_app();
  send("is_setup_complete");
  ASSERT_TRUE(read_until({R"({"command":"is_setup_complete","ok":true})"}));

  // The daemon waits ten minutes before its first round: "Sync now" starts
  // it. It wakes only a daemon that waits at that moment (a session still
  // starting misses it), so it is sent again until a round publishes.
  ASSERT_TRUE(nudge_until_status("idle"));

  // Paused, a wake-up publishes the paused status and asks the server
  // nothing.
  send("pause_sync");
  ASSERT_TRUE(read_until({R"({"command":"pause_sync","ok":null})"}));
  const size_t listed = server_->requests().count(SyncMethod::kListChanges);
  ASSERT_TRUE(nudge_until_status("paused"));
  send("get_status");
  ASSERT_TRUE(read_until({R"({"command":"get_status","ok":{"state":"paused")"}));
  EXPECT_EQ(server_->requests().count(SyncMethod::kListChanges), listed);

  // Resumed, the daemon goes back to the server at once.
  send("resume_sync");
  ASSERT_TRUE(status_line("idle"));
  EXPECT_GT(server_->requests().count(SyncMethod::kListChanges), listed);

  send("quit");
  EXPECT_EQ(app_->wait_exit(30s), std::optional<int>(0));
}

TEST_F(AppCommandsTest, AScriptIsAnsweredLineByLineAndItsEndPlusTheSecondsEndsTheApplication) {
  const std::filesystem::path script = dir_.file("lines.txt");
  std::ofstream(script) << "is_setup_complete\n"
                           "# a comment\n"
                           "getStatus\n"
                           "start_sync {}\n"
                           "sleep x\n"
                           "is_setup_complete ";
  const testkit::ProcessResult result = testkit::run_process(
      QUENZIL_SYNCTOOL_PATH, {"app", "--data-dir", dir_.file("signed-out").string(), "--script", script.string(),
                              "--seconds", "0"});
  EXPECT_EQ(result.exit_code, 0) << result.err;
  EXPECT_EQ(result.out,
            "{\"command\":\"is_setup_complete\",\"ok\":false}\n"
            "{\"command\":\"getStatus\",\"err\":\"Command getStatus not found\"}\n"
            "{\"command\":\"start_sync\",\"err\":\"not authenticated\"}\n"
            "{\"script\":\"sleep x\",\"err\":\"sleep needs a number of milliseconds\"}\n"
            "{\"command\":\"is_setup_complete\",\"ok\":false}\n");
}

// Both directions, as a user runs the client: the server's file appears in
// the sync folder, and a file the user saves there reaches the server.
TEST_F(AppCommandsTest, MirrorModeBringsTheServersFilesDownAndTheUsersNewFileUp) {
  const auto docs = server_->model().create_folder("space", "Docs");
  ASSERT_TRUE(docs) << base::format_error_chain(docs.error());
  ASSERT_TRUE(server_->model().put_file(docs->item_id, "report.txt", "quarterly numbers"));
  {
    std::ofstream settings(data_dir_ / "settings.json", std::ios::binary);
    settings << R"({"launchAtLogin": false, "downloadBpsLimit": 0, "uploadBpsLimit": 0, "notifyUploads": false,)"
             << R"( "notifyConflicts": false, "notifyLockEvents": false, "notifyErrors": false,)"
             << R"( "syncMode": "mirror"})";
  }
  start_app();
  ASSERT_TRUE(nudge_until_status("idle"));

  // The session's start brought the server's files down before its first
  // round published a status.
  const std::filesystem::path downloaded = dir_.file("root") / "Team" / "Docs" / "report.txt";
  ASSERT_TRUE(testkit::await_file(downloaded, 20s)) << "the server's file never reached " << downloaded;
  {
    std::ifstream in(downloaded, std::ios::binary);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "quarterly numbers");
  }

  // The saved file (moved into place whole, as editors save) wakes the
  // daemon itself: nothing else would before its ten-minute poll.
  {
    std::ofstream out(dir_.file("notes.txt"), std::ios::binary);
    out << "written on this computer";
  }
  std::filesystem::rename(dir_.file("notes.txt"), dir_.file("root") / "Team" / "Docs" / "notes.txt");
  ASSERT_TRUE(server_->requests().wait_for_count(SyncMethod::kCommitUpload, 1, 20s))
      << "the new local file never reached the server";
  const auto item = server_->model().item_at_path("/Team/Docs/notes.txt");
  ASSERT_TRUE(item);
  EXPECT_EQ(server_->model().content(item->item_id), "written on this computer");
}

}  // namespace
}  // namespace quenzil
