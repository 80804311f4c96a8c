// The application without a window answering command lines as a window's
// calls: pause, resume and "Sync now" change what its daemon does against
// the test server.
#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <fstream>
#include <functional>
#include <future>
#include <iterator>
#include <map>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "app/src/auth/auth_config.h"
#include "app/src/auth/auth_config_file.h"
#include "base/unique_fd.h"
#include "sync-client-windows-cfapi/platform/fuse/fuse_mount.h"
#include "sync-client-windows-cfapi/platform/fuse/saved_model.h"
#include "testing/child_process.h"
#include "testing/file_wait.h"
#include "testing/scoped_env.h"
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
    auth.sync_root = root_;
    auth.selected_space_ids = {"space"};
    ASSERT_TRUE(app::save_auth_config(base::posix_file_system(), data_dir_ / "auth.json", auth));
    ASSERT_EQ(::mkfifo(script_.c_str(), 0600), 0);
  }

  void TearDown() override {
    if (lines_ >= 0) ::close(lines_);
    // An application still running is killed; a mount it leaves is detached.
    app_.reset();
    base::ignore_result(cfapi::platform::detach_stale_mounts(root_));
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

  // Reads output lines until one holds every part of `wanted`; that line,
  // or none when none came within `timeout`.
  std::optional<std::string> line_with(std::initializer_list<std::string_view> wanted,
                                       std::chrono::milliseconds timeout = testkit::kChildWait) {
    const auto end = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < end) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
      std::optional<std::string> line = app_->first_line(std::max(left, 1ms));
      if (!line) return std::nullopt;
      bool all = true;
      for (const std::string_view part : wanted) all = all && line->find(part) != std::string::npos;
      if (all) return line;
    }
    return std::nullopt;
  }
  bool read_until(std::initializer_list<std::string_view> wanted,
                  std::chrono::milliseconds timeout = testkit::kChildWait) {
    return line_with(wanted, timeout).has_value();
  }

  // Plays one file manager's operation on the sync folder; its answer.
  nlohmann::json shell(const std::string& operation) {
    send("shell " + operation);
    const std::optional<std::string> line = line_with({R"({"shell":)"});
    if (!line) return nlohmann::json{{"ok", false}, {"message", "no answer to shell " + operation}};
    return nlohmann::json::parse(*line);
  }

  // The server's "Team/Docs/report.txt" ("quarterly numbers"), the client
  // started in `mode` and its first round over.
  void start_with_report(std::string_view mode) {
    const auto docs = server_->model().create_folder("space", "Docs");
    ASSERT_TRUE(docs) << base::format_error_chain(docs.error());
    docs_id_ = docs->item_id;
    ASSERT_TRUE(server_->model().put_file(docs_id_, "report.txt", "quarterly numbers"));
    write_settings(mode);
    start_app();
    ASSERT_TRUE(nudge_until_status("idle"));
  }

  // Writes the data folder's "settings.json" with `mode` as the sync mode.
  void write_settings(std::string_view mode, uint64_t download_limit = 0) {
    std::ofstream settings(data_dir_ / "settings.json", std::ios::binary);
    settings << R"({"launchAtLogin": false, "downloadBpsLimit": )" << download_limit
             << R"(, "uploadBpsLimit": 0, "notifyUploads": false,)"
             << R"( "notifyConflicts": false, "notifyLockEvents": false, "notifyErrors": false,)"
             << R"( "syncMode": ")" << mode << R"("})";
  }

  bool status_line(std::string_view state, std::chrono::milliseconds timeout = testkit::kChildWait) {
    const std::string text = "\"state\":\"" + std::string(state) + "\"";
    return read_until({"\"event\":\"sync:status_changed\"", text}, timeout);
  }

  // Sends "sync_now" until a status of `state` comes (within the wait of a
  // test in all); whether one came. "Sync now" wakes only a daemon that waits
  // at that moment, so it goes again after each short wait without the status.
  bool nudge_until_status(std::string_view state) {
    const auto end = std::chrono::steady_clock::now() + testkit::kChildWait;
    while (std::chrono::steady_clock::now() < end) {
      send("sync_now");
      if (status_line(state, 100ms)) return true;
    }
    return false;
  }

  // Whether this machine serves on-demand sessions (it mounts FUSE file
  // systems), as the running application answers.
  bool on_demand_available() {
    send("get_sync_capabilities");
    const std::optional<std::string> line = line_with({R"("command":"get_sync_capabilities")"}, 60s);
    return line && nlohmann::json::parse(*line)["ok"]["onDemandAvailable"] == true;
  }

  // Saves the settings with `mode` (and a storage budget of `budget` bytes,
  // 0 for none) as a user does in the settings page.
  void save_mode(std::string_view mode, uint64_t budget = 0) {
    send(R"(save_settings {"settings": {"launchAtLogin": false, "downloadBpsLimit": 0, "uploadBpsLimit": 0,)"
         R"( "notifyUploads": false, "notifyConflicts": false, "notifyLockEvents": false, "notifyErrors": false,)"
         R"( "syncMode": ")" + std::string(mode) + R"(", "storageBudgetBytes": )" + std::to_string(budget) + "}}");
    ASSERT_TRUE(read_until({R"({"command":"save_settings","ok":null})"})) << "the save of " << mode << " failed";
  }

  // The "ok" value of one window call, or a note that no answer came.
  nlohmann::json answer_of(const std::string& command) {
    send(command);
    const std::optional<std::string> line = line_with({R"({"command":")" + command + R"(",)"});
    if (!line) return nlohmann::json{{"no answer", command}};
    return nlohmann::json::parse(*line)["ok"];
  }

  // What user.quenzil.state says of the file at `path` below the sync
  // folder, or what getfattr said instead.
  std::string state_of(const std::string& path) const {
    const testkit::ProcessResult read = testkit::run_process(
        "/usr/bin/env", {"getfattr", "--absolute-names", "--only-values", "-n", "user.quenzil.state",
                         (root_ / path).string()});
    return read.out + read.err;
  }

  // Sends "sync_now" until `done` holds after a round (within the wait of
  // a test in all); whether it came to hold.
  bool nudge_until(const std::function<bool()>& done) {
    const auto end = std::chrono::steady_clock::now() + testkit::kChildWait;
    while (std::chrono::steady_clock::now() < end) {
      if (done()) return true;
      send("sync_now");
      (void)status_line("idle", 100ms);
    }
    return done();
  }

  // The answer of one window call (its "ok" value), or a note that none came.
  nlohmann::json call(const std::string& command) {
    send(command);
    const std::optional<std::string> line = line_with({R"({"command":")" + command + R"(",)"});
    if (!line) return nlohmann::json{{"no answer", command}};
    return nlohmann::json::parse(*line)["ok"];
  }

  // Whether `done` holds within the wait of a test, the daemon never asked
  // for a round: what changes it must come from the file manager's change
  // itself (or the client's own schedule), not from the ten-minute poll.
  bool unasked(const std::function<bool()>& done) {
    const auto end = std::chrono::steady_clock::now() + testkit::kChildWait;
    while (std::chrono::steady_clock::now() < end) {
      if (done()) return true;
      (void)app_->first_line(200ms);
    }
    return done();
  }

  // Whether the mount table shows `count` mounts of the on-demand service
  // over the sync folder (a dead one counts) within the wait of a test;
  // woken by the table's changes.
  bool await_mounts(int count) {
    const base::UniqueFd table(::open("/proc/self/mountinfo", O_RDONLY | O_CLOEXEC));
    const auto end = std::chrono::steady_clock::now() + testkit::kChildWait;
    for (;;) {
      if (cfapi::platform::mounts_of_ours_at(root_) == count) return true;
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
      if (left <= 0ms || !table.ok()) return false;
      pollfd change{table.get(), POLLPRI, 0};
      (void)::poll(&change, 1, static_cast<int>(left.count()));
    }
  }

  // Every file below the sync folder with its bytes, by its path there.
  std::map<std::string, std::string> files_in_root() const {
    std::map<std::string, std::string> out;
    std::error_code ec;
    for (auto it = std::filesystem::recursive_directory_iterator(root_, ec);
         !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
      if (!it->is_regular_file()) continue;
      out[it->path().lexically_relative(root_).string()] = text_of(it->path());
    }
    if (ec) out["(listing failed)"] = ec.message();
    return out;
  }

  // Whether the client's record of the files it put in step with the
  // server ("sync_manifest.json" in the data folder) has `key`.
  bool recorded_in_step(const std::string& key) const {
    const nlohmann::json manifest = nlohmann::json::parse(text_of(data_dir_ / "sync_manifest.json"), nullptr, false);
    return manifest.is_object() && manifest["entries"].is_object() && manifest["entries"].contains(key);
  }

  static std::string text_of(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }

  static void write_file(const std::filesystem::path& path, const std::string& text) {
    std::filesystem::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << text;
  }

  testkit::TempDir dir_;
  std::filesystem::path root_ = dir_.file("root");
  std::filesystem::path data_dir_ = dir_.file("data");
  std::filesystem::path script_ = dir_.file("script");
  std::unique_ptr<testkit::SyncTestServer> server_;
  std::optional<testkit::ChildProcess> app_;
  int lines_ = -1;
  std::string docs_id_;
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
  // nothing. A round the nudges started before the pause may still be
  // running when it is answered: only once "paused" is published does the
  // daemon wait, so the server's count is taken then.
  send("pause_sync");
  ASSERT_TRUE(read_until({R"({"command":"pause_sync","ok":null})"}));
  ASSERT_TRUE(nudge_until_status("paused"));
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
  EXPECT_EQ(app_->wait_exit(), std::optional<int>(0));
}

// A download paced under a limit of 100 kB/s would take minutes; ending the
// application ends its wait at once.
TEST_F(AppCommandsTest, TheEndOfTheApplicationEndsAPacedDownload) {
  const auto docs = server_->model().create_folder("space", "Docs");
  ASSERT_TRUE(docs) << base::format_error_chain(docs.error());
  ASSERT_TRUE(server_->model().put_file(docs->item_id, "big.bin", std::string(20'000'000, 'b')));
  write_settings("mirror", 100'000);
  start_app();
  // "Sync now" wakes only a daemon that waits at that moment: sent until the
  // download begins.
  const auto end = std::chrono::steady_clock::now() + 60s;
  while (server_->requests().count(SyncMethod::kDownloadRevision) == 0 && std::chrono::steady_clock::now() < end) {
    send("sync_now");
    server_->requests().wait_for_count(SyncMethod::kDownloadRevision, 1, 100ms);
  }
  ASSERT_GT(server_->requests().count(SyncMethod::kDownloadRevision), 0u);
  send("quit");
  EXPECT_EQ(app_->wait_exit(60s), std::optional<int>(0)) << "the paced download held the application";
  EXPECT_FALSE(std::filesystem::exists(dir_.file("root") / "Team" / "Docs" / "big.bin"));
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

// Nobody signed in and no command line to answer: the run did nothing, and
// says so instead of ending as if all were well.
TEST_F(AppCommandsTest, NobodySignedInAndNothingToAnswerIsAFailure) {
  const std::string data_dir = dir_.file("nobody").string();
  const testkit::ProcessResult result =
      testkit::run_process(QUENZIL_SYNCTOOL_PATH, {"app", "--data-dir", data_dir, "--seconds", "0"});
  EXPECT_EQ(result.exit_code, 1);
  EXPECT_NE(result.err.find("nobody is signed in (" + data_dir + "/auth.json is missing)"), std::string::npos)
      << result.err;
  EXPECT_TRUE(result.err.ends_with("error: nobody is signed in: " + data_dir +
                                   "/auth.json is missing; sign in first (quenzil-synctool login)\n"))
      << result.err;
  // Standard error is no terminal here: its lines carry no colour codes.
  EXPECT_EQ(result.err.find('\x1b'), std::string::npos) << result.err;
}

// Both directions, as a user runs the client: the server's file appears in
// the sync folder, and a file the user saves there reaches the server.
TEST_F(AppCommandsTest, MirrorModeBringsTheServersFilesDownAndTheUsersNewFileUp) {
  ASSERT_NO_FATAL_FAILURE(start_with_report("mirror"));

  // The session's start brought the server's files down before its first
  // round published a status.
  const std::filesystem::path downloaded = dir_.file("root") / "Team" / "Docs" / "report.txt";
  ASSERT_TRUE(testkit::await_file(downloaded)) << "the server's file never reached " << downloaded;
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
  // The activity entry comes once the server has answered the upload.
  ASSERT_TRUE(read_until({R"("event":"sync:activity")", R"("kind":"uploaded_local")", R"("fileName":"notes.txt")"}))
      << "the new local file never reached the server";
  const auto item = server_->model().item_at_path("/Team/Docs/notes.txt");
  ASSERT_TRUE(item);
  EXPECT_EQ(server_->model().content(item->item_id), "written on this computer");
}

// On-demand mode as a user meets it: the server's files are placeholders
// until opened, an opened file holds the server's bytes, a file saved in
// the file manager reaches the server, and the server's next version
// replaces what the placeholder shows.
TEST_F(AppCommandsTest, OnDemandModeShowsPlaceholdersAndSyncsBothWays) {
  ASSERT_NO_FATAL_FAILURE(start_with_report("onDemand"));
  // The files are served through a FUSE mount: a machine that cannot mount
  // one runs the session in mirror mode and says so.
  send("get_sync_capabilities");
  const std::optional<std::string> capabilities = line_with({R"("command":"get_sync_capabilities")"}, 60s);
  ASSERT_TRUE(capabilities) << "no answer to get_sync_capabilities";
  if (nlohmann::json::parse(*capabilities)["ok"]["onDemandAvailable"] != true) {
    GTEST_SKIP() << "\n*** THIS MACHINE CANNOT MOUNT FUSE FILE SYSTEMS (see the tool's log): on-demand mode is "
                    "NOT tested here (CI has /dev/fuse and runs it)\n";
  }

  // A placeholder of the server's size, none of its bytes on the disk.
  const nlohmann::json listed = shell("list Team/Docs");
  ASSERT_EQ(listed["ok"], true) << listed.dump();
  ASSERT_EQ(listed["entries"].size(), 1u) << listed.dump();
  EXPECT_EQ(listed["entries"][0]["name"], "report.txt");
  EXPECT_EQ(listed["entries"][0]["size"], 17);
  const auto item_state = [&](const std::string& path) {
    const nlohmann::json dumped = shell("dump");
    for (const nlohmann::json& item : dumped["items"]) {
      if (item["path"] == path) return item;
    }
    return nlohmann::json{{"missing", dumped}};
  };
  const nlohmann::json before = item_state("Team/Docs/report.txt");
  EXPECT_EQ(before["placeholder"], true) << before.dump();
  EXPECT_EQ(before["present"], nlohmann::json::array()) << before.dump();

  // Opened: the server's bytes, now kept on the disk.
  const nlohmann::json read = shell("read Team/Docs/report.txt 0 4096");
  ASSERT_EQ(read["ok"], true) << read.dump();
  EXPECT_EQ(read["text"], "quarterly numbers");
  EXPECT_EQ(item_state("Team/Docs/report.txt")["present"], nlohmann::json::parse("[[0,17]]"));

  // Saved in the file manager: an edit and a new file reach the server.
  const nlohmann::json edited = shell(R"(write Team/Docs/report.txt "revised numbers")");
  ASSERT_EQ(edited["ok"], true) << edited.dump();
  const nlohmann::json created = shell(R"(write Team/Docs/new.txt "made on this computer")");
  ASSERT_EQ(created["ok"], true) << created.dump();
  for (const auto& [path, text] : {std::pair{"/Team/Docs/report.txt", "revised numbers"},
                                   std::pair{"/Team/Docs/new.txt", "made on this computer"}}) {
    const auto item = server_->model().item_at_path(path);
    ASSERT_TRUE(item) << path;
    EXPECT_EQ(server_->model().content(item->item_id), text) << path;
  }

  // A colleague's version on the server: a round brings it to the
  // placeholder, and opening the file gives the new bytes. A round already
  // under way when the version came (woken by the uploads) may miss it, so
  // the file is opened again after each round, within one bound in all.
  ASSERT_TRUE(server_->model().put_file(docs_id_, "report.txt", "the colleague's numbers"));
  nlohmann::json reread;
  EXPECT_TRUE(nudge_until([&] {
    reread = shell("read Team/Docs/report.txt 0 4096");
    return reread["ok"] == true && reread["text"] == "the colleague's numbers";
  })) << reread.dump();
  for (const nlohmann::json& answer : {listed, read, edited, created, reread}) {
    EXPECT_FALSE(answer.contains("violations")) << answer.dump();
  }

  send("quit");
  EXPECT_EQ(app_->wait_exit(), std::optional<int>(0));
}

// The client killed while a program reads a file that is still on the
// server: the reader gets an error instead of hanging, and never bytes that
// are not the file's; the next start detaches the dead mount and mounts
// again, and what was fetched before the kill is still there.
TEST_F(AppCommandsTest, AClientKilledDuringAReadFailsTheReaderAndTheNextStartMountsAgain) {
  ASSERT_NO_FATAL_FAILURE(start_with_report("onDemand"));
  if (!on_demand_available()) {
    GTEST_SKIP() << "\n*** THIS MACHINE CANNOT MOUNT FUSE FILE SYSTEMS (see the tool's log): on-demand mode is "
                    "NOT tested here (CI has /dev/fuse and runs it)\n";
  }
  std::string big(4 << 20, '\0');
  for (std::size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>((i * 2654435761u) >> 13);
  ASSERT_TRUE(server_->model().put_file(docs_id_, "big.bin", big));
  const std::filesystem::path report = root_ / "Team" / "Docs" / "report.txt";
  const std::filesystem::path big_path = root_ / "Team" / "Docs" / "big.bin";
  ASSERT_TRUE(nudge_until([&] {
    std::error_code ec;
    return std::filesystem::file_size(big_path, ec) == big.size();
  })) << "the server's new file never showed";
  // Read whole: the report's bytes are on this computer from now on.
  ASSERT_EQ(text_of(report), "quarterly numbers");

  // The big file's first piece comes, then the server stalls: the reader
  // waits in the kernel for the rest when the client dies.
  server_->faults().stall_after(SyncMethod::kReadRange, 1);
  const std::size_t ranges_before = server_->requests().count(SyncMethod::kReadRange);
  auto reader = std::async(std::launch::async, [&] { return testkit::run_process("/bin/cat", {big_path.string()}); });
  ASSERT_TRUE(server_->requests().wait_for_count(SyncMethod::kReadRange, ranges_before + 1, testkit::kChildWait));
  app_->signal(SIGKILL);
  (void)app_->wait_exit();
  ASSERT_EQ(reader.wait_for(testkit::kChildWait), std::future_status::ready) << "the reader hangs";
  const testkit::ProcessResult read = reader.get();
  EXPECT_EQ(read.exit_code, 1) << read.err;
  // The kernel ends the reader's request when the client's end of the
  // mount closes: which of the two it says depends on the request's stage.
  EXPECT_TRUE(read.err.find("Transport endpoint is not connected") != std::string::npos ||
              read.err.find("Software caused connection abort") != std::string::npos)
      << read.err;
  EXPECT_LT(read.out.size(), big.size());
  EXPECT_TRUE(read.out == big.substr(0, read.out.size())) << "the reader got bytes that are not the file's";
  DIR* listing = ::opendir(root_.c_str());
  EXPECT_EQ(listing, nullptr) << "the folder is not the dead mount";
  EXPECT_EQ(errno, ENOTCONN) << "the folder is not the dead mount";
  if (listing != nullptr) ::closedir(listing);

  // The next start: one live mount again, with the report's bytes on the
  // disk (nothing fetched for them) and the big file whole.
  ::close(lines_);
  lines_ = -1;
  start_app();
  ASSERT_TRUE(nudge_until([&] {
    std::error_code ec;
    return std::filesystem::file_size(big_path, ec) == big.size();
  })) << "the folder was not mounted again";
  EXPECT_TRUE(await_mounts(1));
  const auto fetches = [&] {
    return server_->requests().count(SyncMethod::kReadRange) + server_->requests().count(SyncMethod::kDownloadRevision);
  };
  const std::size_t fetches_before = fetches();
  EXPECT_EQ(text_of(report), "quarterly numbers");
  EXPECT_EQ(fetches(), fetches_before) << "the bytes fetched before the kill were fetched again";
  EXPECT_TRUE(text_of(big_path) == big) << "the big file's bytes are not the server's";
  // A round later the server holds what it held: nothing the client had
  // came back to it as a new file or a conflict.
  ASSERT_TRUE(nudge_until_status("idle"));
  const auto listed = server_->model().list_tree("space", docs_id_, "", 1000);
  ASSERT_TRUE(listed);
  std::multiset<std::string> names;
  for (const auto& item : listed->items) names.insert(item.name);
  EXPECT_EQ(names, (std::multiset<std::string>{"big.bin", "report.txt"}));
  EXPECT_EQ(server_->model().content(server_->model().item_at_path("/Team/Docs/report.txt")->item_id),
            "quarterly numbers");

  send("quit");
  EXPECT_EQ(app_->wait_exit(), std::optional<int>(0));
  EXPECT_TRUE(await_mounts(0));
}

// Files whose bytes came because a program read them or the pin attribute
// fetched them are local copies like the ones saved here: "free up space"
// gives their bytes back (the server's bytes come again when the file is
// read), before a restart of the client and after it.
TEST_F(AppCommandsTest, FreeingUpSpaceGivesBackWhatReadsAndPinsFetched) {
  ASSERT_NO_FATAL_FAILURE(start_with_report("onDemand"));
  if (!on_demand_available()) {
    GTEST_SKIP() << "\n*** THIS MACHINE CANNOT MOUNT FUSE FILE SYSTEMS (see the tool's log): on-demand mode is "
                    "NOT tested here (CI has /dev/fuse and runs it)\n";
  }
  const std::map<std::string, std::string> contents = {{"report.txt", "quarterly numbers"},
                                                       {"pinned.txt", "kept on this device"},
                                                       {"kept.txt", "read before the restart"}};
  for (const auto& [name, text] : contents) {
    if (name != "report.txt") ASSERT_TRUE(server_->model().put_file(docs_id_, name, text));
  }
  const auto path = [&](const std::string& name) { return (root_ / "Team" / "Docs" / name).string(); };
  ASSERT_TRUE(nudge_until([&] {
    std::error_code ec;
    return std::filesystem::exists(path("pinned.txt"), ec) && std::filesystem::exists(path("kept.txt"), ec);
  })) << "the server's new files never showed";
  const auto run = [](const std::string& program, const std::vector<std::string>& args) {
    return testkit::run_process("/usr/bin/env", [&] {
      std::vector<std::string> all{program};
      all.insert(all.end(), args.begin(), args.end());
      return all;
    }());
  };
  // "<blocks on the disk> <user.quenzil.state>" of a file.
  const auto where = [&](const std::string& name) {
    const testkit::ProcessResult blocks = run("stat", {"-c", "%b", path(name)});
    const testkit::ProcessResult state =
        run("getfattr", {"--absolute-names", "--only-values", "-n", "user.quenzil.state", path(name)});
    return blocks.out.substr(0, blocks.out.find('\n')) + " " + state.out + blocks.err + state.err;
  };
  const auto pin = [&](const std::string& name, const std::string& value) {
    return run("setfattr", {"-n", "user.quenzil.pin", "-v", value, path(name)});
  };
  const auto free_up = [&](const std::string& name) {
    const testkit::ProcessResult freed = pin(name, "unpinned");
    EXPECT_EQ(freed.exit_code, 0) << freed.err;
    EXPECT_EQ(where(name), "0 cloud");
    EXPECT_EQ(text_of(path(name)), contents.at(name)) << "the bytes do not come again";
  };

  struct Case {
    std::string name;
    std::function<void()> fetch;
  };
  const Case cases[] = {
      {"report.txt", [&] { EXPECT_EQ(run("cat", {path("report.txt")}).out, contents.at("report.txt")); }},
      {"pinned.txt", [&] { EXPECT_EQ(pin("pinned.txt", "pinned").exit_code, 0); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_EQ(where(c.name), "0 cloud");
    c.fetch();
    ASSERT_NE(where(c.name), "0 cloud");
    free_up(c.name);
  }

  // Read, then the client stops and starts again: the copy is still known.
  ASSERT_EQ(text_of(path("kept.txt")), contents.at("kept.txt"));
  send("quit");
  ASSERT_EQ(app_->wait_exit(), std::optional<int>(0));
  ASSERT_TRUE(await_mounts(0));
  ::close(lines_);
  lines_ = -1;
  start_app();
  ASSERT_TRUE(await_mounts(1)) << "the folder was not mounted again";
  ASSERT_TRUE(nudge_until_status("idle"));
  ASSERT_NE(where("kept.txt"), "0 cloud");
  free_up("kept.txt");

  send("quit");
  EXPECT_EQ(app_->wait_exit(), std::optional<int>(0));
}

// A file read whole just before the client is killed, while a round held
// the main engine so that the read was never recorded there: the mount kept
// its bytes, and the next start counts them as local (the storage budget
// sees them, and its sweep gives them back).
TEST_F(AppCommandsTest, AFileReadJustBeforeAKillCountsAsLocalAtTheNextStart) {
  ASSERT_NO_FATAL_FAILURE(start_with_report("onDemand"));
  if (!on_demand_available()) {
    GTEST_SKIP() << "\n*** THIS MACHINE CANNOT MOUNT FUSE FILE SYSTEMS (see the tool's log): on-demand mode is "
                    "NOT tested here (CI has /dev/fuse and runs it)\n";
  }
  const std::string report_key = "Team/Docs/report.txt";
  const std::filesystem::path report = root_ / report_key;
  ASSERT_EQ(state_of(report_key), "cloud");

  // A round's pull stays on the server until the client is gone: the main
  // engine is busy while the file is read.
  std::promise<void> release;
  const std::shared_future<void> released = release.get_future().share();
  server_->faults().after_handling(SyncMethod::kListChanges, [released] { (void)released.wait_for(testkit::kChildWait); });
  const std::size_t pulls = server_->requests().count(SyncMethod::kListChanges);
  send("sync_now");
  ASSERT_TRUE(server_->requests().wait_for_count(SyncMethod::kListChanges, pulls + 1, testkit::kChildWait));
  EXPECT_EQ(text_of(report), "quarterly numbers");

  // The mount saves the file as whole (it moved into the folder) on its own.
  const auto saved_whole = [&] {
    std::error_code ec;
    for (const auto& store : std::filesystem::directory_iterator(data_dir_ / "ondemand", ec)) {
      const auto model = cfapi::platform::load_model(store.path() / "model.json");
      if (!model) continue;
      for (const cfapi::platform::SavedItem& item : model->items) {
        if (item.path == report_key && !item.backing) return true;
      }
    }
    return false;
  };
  const auto end = std::chrono::steady_clock::now() + testkit::kChildWait;
  while (!saved_whole() && std::chrono::steady_clock::now() < end) std::this_thread::sleep_for(20ms);
  ASSERT_TRUE(saved_whole()) << "the mount never saved the file as whole";
  app_->signal(SIGKILL);
  (void)app_->wait_exit();
  release.set_value();

  ::close(lines_);
  lines_ = -1;
  start_app();
  ASSERT_TRUE(await_mounts(1)) << "the folder was not mounted again";
  ASSERT_TRUE(nudge_until_status("idle"));
  const uint64_t size = std::string("quarterly numbers").size();
  ASSERT_NO_FATAL_FAILURE(save_mode("onDemand", uint64_t{1} << 30));
  EXPECT_EQ(call("run_eviction_sweep").dump(),
            nlohmann::json({{"evictedCount", 0}, {"freedBytes", 0}, {"remainingBytes", size}}).dump())
      << "the file's bytes do not count as local";
  ASSERT_NO_FATAL_FAILURE(save_mode("onDemand", 1));
  EXPECT_EQ(call("run_eviction_sweep").dump(),
            nlohmann::json({{"evictedCount", 1}, {"freedBytes", size}, {"remainingBytes", 0}}).dump());
  EXPECT_EQ(state_of(report_key), "cloud");
  EXPECT_EQ(text_of(report), "quarterly numbers") << "the bytes do not come again";

  send("quit");
  EXPECT_EQ(app_->wait_exit(), std::optional<int>(0));
}

// The storage budget on the mount: the sweep gives back the least recently
// read copies through the file service until what is local fits, and their
// bytes come again when a program reads them.
TEST_F(AppCommandsTest, TheSweepKeepsTheStorageBudgetOnTheMount) {
  ASSERT_NO_FATAL_FAILURE(start_with_report("onDemand"));
  if (!on_demand_available()) {
    GTEST_SKIP() << "\n*** THIS MACHINE CANNOT MOUNT FUSE FILE SYSTEMS (see the tool's log): on-demand mode is "
                    "NOT tested here (CI has /dev/fuse and runs it)\n";
  }
  const std::vector<std::pair<std::string, std::string>> files = {
      {"a.txt", std::string(1000, 'a')}, {"b.txt", std::string(1000, 'b')}, {"c.txt", std::string(1000, 'c')}};
  for (const auto& [name, text] : files) ASSERT_TRUE(server_->model().put_file(docs_id_, name, text));
  const auto path = [&](const std::string& name) { return root_ / "Team" / "Docs" / name; };
  ASSERT_TRUE(nudge_until([&] {
    std::error_code ec;
    return std::filesystem::exists(path("c.txt"), ec) && std::filesystem::exists(path("a.txt"), ec);
  })) << "the server's new files never showed";
  // Read in this order, each at a later moment than the one before.
  for (const auto& [name, text] : files) {
    ASSERT_EQ(text_of(path(name)), text);
    std::this_thread::sleep_for(5ms);
  }
  ASSERT_NO_FATAL_FAILURE(save_mode("onDemand", 2500));

  // The reads are recorded in the background: the sweep is asked again
  // until they are and it frees what the budget does not hold.
  nlohmann::json swept;
  const auto end = std::chrono::steady_clock::now() + testkit::kChildWait;
  while (std::chrono::steady_clock::now() < end) {
    send("run_eviction_sweep");
    const std::optional<std::string> line = line_with({R"({"command":"run_eviction_sweep")"});
    ASSERT_TRUE(line) << "no answer to run_eviction_sweep";
    swept = nlohmann::json::parse(*line);
    if (swept["ok"].is_object() && swept["ok"]["evictedCount"] != 0) break;
    std::this_thread::sleep_for(50ms);
  }
  EXPECT_EQ(swept["ok"].dump(), R"({"evictedCount":1,"freedBytes":1000,"remainingBytes":2000})") << swept.dump();
  const auto blocks_and_state = [&](const std::string& name) {
    const testkit::ProcessResult blocks = testkit::run_process("/usr/bin/stat", {"-c", "%b", path(name).string()});
    const testkit::ProcessResult state = testkit::run_process(
        "/usr/bin/getfattr", {"--absolute-names", "--only-values", "-n", "user.quenzil.state", path(name).string()});
    return blocks.out.substr(0, blocks.out.find('\n')) + " " + state.out + blocks.err + state.err;
  };
  EXPECT_EQ(blocks_and_state("a.txt"), "0 cloud");
  EXPECT_NE(blocks_and_state("b.txt"), "0 cloud");
  EXPECT_NE(blocks_and_state("c.txt"), "0 cloud");
  EXPECT_EQ(text_of(path("a.txt")), files[0].second) << "the bytes do not come again";

  send("quit");
  EXPECT_EQ(app_->wait_exit(), std::optional<int>(0));
}

// Switching mirror -> on-demand -> mirror -> on-demand as a user does in
// the settings keeps every file of the sync folder with its name and
// bytes: the mount hides none of them and its end loses none, the files
// made while on demand included. Each time on demand, the files the client
// put in step are placeholders in sync, a colleague's edit arrives, and
// nothing is reported as a conflict.
TEST_F(AppCommandsTest, SwitchingToOnDemandAndBackKeepsEveryLocalFile) {
  const testkit::ScopedEnv config_home("XDG_CONFIG_HOME", dir_.file("config").string());
  ASSERT_NO_FATAL_FAILURE(start_with_report("mirror"));
  if (!on_demand_available()) {
    GTEST_SKIP() << "\n*** THIS MACHINE CANNOT MOUNT FUSE FILE SYSTEMS (see the tool's log): on-demand mode is "
                    "NOT tested here (CI has /dev/fuse and runs it)\n";
  }
  std::map<std::string, std::string> expected = {
      {"Team/Docs/report.txt", "quarterly numbers"},
      {"Team/Docs/mine.txt", "my own words"},
      {"Team/Pläne/Entwurf für Ärger.txt", std::string(300'000, 'x') + "end"},
  };
  write_file(root_ / "Team" / "Docs" / "mine.txt", expected["Team/Docs/mine.txt"]);
  write_file(root_ / "Team" / "Pläne" / "Entwurf für Ärger.txt", expected["Team/Pläne/Entwurf für Ärger.txt"]);
  const auto on_server = [&](const std::string& path) {
    const auto item = server_->model().item_at_path("/" + path);
    return item && server_->model().content(item->item_id) == expected[path];
  };
  ASSERT_TRUE(nudge_until([&] { return on_server("Team/Docs/mine.txt") && on_server("Team/Pläne/Entwurf für Ärger.txt"); }))
      << "the mirror session did not send the user's files";
  ASSERT_EQ(files_in_root(), expected);

  // The state of every file, by path, and the files the activity calls
  // conflicts.
  const auto states = [&] {
    std::map<std::string, std::string> out;
    for (const auto& [path, bytes] : expected) out[path] = state_of(path);
    return out;
  };
  const auto all_synced = [&] {
    std::map<std::string, std::string> out;
    for (const auto& [path, bytes] : expected) out[path] = "synced";
    return out;
  };
  const auto conflicts = [&] {
    std::vector<std::string> names;
    const nlohmann::json activity = answer_of("get_recent_activity");
    if (!activity.is_array()) return std::vector<std::string>{"not a list: " + activity.dump()};
    for (const nlohmann::json& entry : activity) {
      if (entry["kind"] == "conflict_detected") names.push_back(entry["fileName"]);
    }
    return names;
  };
  // Switched to on demand: every file is there with its bytes and in sync,
  // and a colleague's new version of `edited` (in Team/Docs) comes down.
  const auto switch_to_on_demand = [&](const std::string& edited, const std::string& colleagues) {
    ASSERT_NO_FATAL_FAILURE(save_mode("onDemand"));
    ASSERT_TRUE(await_mounts(1)) << "the on-demand session did not mount the folder";
    EXPECT_TRUE(nudge_until([&] { return files_in_root() == expected; }));
    EXPECT_EQ(files_in_root(), expected);
    EXPECT_TRUE(nudge_until([&] { return states() == all_synced(); }));
    EXPECT_EQ(states(), all_synced());
    ASSERT_TRUE(server_->model().put_file(docs_id_, edited, colleagues));
    expected["Team/Docs/" + edited] = colleagues;
    EXPECT_TRUE(nudge_until([&] { return text_of(root_ / "Team" / "Docs" / edited) == colleagues; }))
        << "the colleague's edit of " << edited << " never arrived";
    EXPECT_EQ(text_of(root_ / "Team" / "Docs" / edited), colleagues);
    EXPECT_EQ(conflicts(), std::vector<std::string>{});
  };

  ASSERT_NO_FATAL_FAILURE(switch_to_on_demand("report.txt", "the colleague's numbers"));
  write_file(root_ / "Team" / "Docs" / "made on demand.txt", "saved through the mount");
  expected["Team/Docs/made on demand.txt"] = "saved through the mount";
  EXPECT_TRUE(nudge_until([&] { return on_server("Team/Docs/made on demand.txt"); }));

  ASSERT_NO_FATAL_FAILURE(save_mode("mirror"));
  ASSERT_TRUE(await_mounts(0)) << "the mirror session kept the mount";
  EXPECT_TRUE(nudge_until([&] { return files_in_root() == expected; }));
  EXPECT_EQ(files_in_root(), expected);
  // Edited in mirror mode once its first round is over (before it, the
  // session has yet to learn that the file it finds is the server's): the
  // placeholder the last on-demand session kept of it no longer holds the
  // bytes it had.
  ASSERT_TRUE(nudge_until_status("idle"));
  write_file(root_ / "Team" / "Docs" / "made on demand.txt", "edited in mirror mode");
  expected["Team/Docs/made on demand.txt"] = "edited in mirror mode";
  ASSERT_TRUE(nudge_until([&] { return on_server("Team/Docs/made on demand.txt"); }))
      << "the mirror session did not send the edit";

  ASSERT_NO_FATAL_FAILURE(switch_to_on_demand("made on demand.txt", "the colleague's words"));

  send("quit");
  EXPECT_EQ(app_->wait_exit(), std::optional<int>(0));
}

// The files an on-demand session put in step with the server (one made on
// the mount, one saved over there, a colleague's file a program read whole
// through it) are in step for mirror mode too: edited right after the
// switch, before the mirror session's first round, each edit goes up as
// its item's next revision, with no conflicted copy on either side and
// nothing reported as a conflict.
TEST_F(AppCommandsTest, FilesPutInStepOnDemandTakeEditsRightAfterTheSwitchToMirror) {
  const testkit::ScopedEnv config_home("XDG_CONFIG_HOME", dir_.file("config").string());
  ASSERT_NO_FATAL_FAILURE(start_with_report("onDemand"));
  if (!on_demand_available()) {
    GTEST_SKIP() << "\n*** THIS MACHINE CANNOT MOUNT FUSE FILE SYSTEMS (see the tool's log): on-demand mode is "
                    "NOT tested here (CI has /dev/fuse and runs it)\n";
  }
  ASSERT_TRUE(await_mounts(1)) << "the on-demand session did not mount the folder";
  const auto in_docs = [&](const std::string& name) { return root_ / "Team" / "Docs" / name; };
  // The server's files of Team/Docs by name, with their bytes.
  const auto docs_on_server = [&] {
    std::map<std::string, std::string> out;
    auto listed = server_->model().list_tree("space", docs_id_, "", 1000);
    if (!listed) return std::map<std::string, std::string>{{"(listing failed)", listed.error().message()}};
    for (const auto& item : listed->items) out[item.name] = server_->model().content(item.item_id).value_or("");
    return out;
  };
  std::map<std::string, std::string> docs = {
      {"made on demand.txt", "saved through the mount"},
      {"report.txt", "numbers saved over through the mount"},
      {"colleague.txt", "the colleague's words"},
  };
  write_file(in_docs("made on demand.txt"), docs["made on demand.txt"]);
  write_file(in_docs("report.txt"), docs["report.txt"]);
  // Sent by the file service alone: no round of the daemon is asked for
  // while the uploads are on their way.
  const auto sent = [&] {
    std::map<std::string, std::string> out = docs_on_server();
    out.emplace("colleague.txt", docs["colleague.txt"]);
    return out == docs;
  };
  ASSERT_TRUE(unasked(sent)) << testing::PrintToString(docs_on_server());
  ASSERT_TRUE(server_->model().put_file(docs_id_, "colleague.txt", docs["colleague.txt"]));
  ASSERT_TRUE(nudge_until([&] {
    std::error_code ec;
    return std::filesystem::exists(in_docs("colleague.txt"), ec);
  })) << "the colleague's file never showed";
  ASSERT_EQ(text_of(in_docs("colleague.txt")), docs["colleague.txt"]);
  // The fetch's end is recorded after the read returns.
  EXPECT_TRUE(unasked([&] { return recorded_in_step("Team/Docs/colleague.txt"); }))
      << "the file read whole was not recorded as in step";
  std::map<std::string, std::string> ids;
  for (const auto& [name, bytes] : docs) ids[name] = server_->model().item_at_path("/Team/Docs/" + name)->item_id;

  // Paused, the mirror session makes no round until the edits are made.
  send("pause_sync");
  ASSERT_TRUE(read_until({R"({"command":"pause_sync","ok":null})"}));
  ASSERT_NO_FATAL_FAILURE(save_mode("mirror"));
  ASSERT_TRUE(await_mounts(0)) << "the mirror session kept the mount";
  for (auto& [name, bytes] : docs) {
    bytes = "edited in mirror mode: " + name;
    write_file(in_docs(name), bytes);
  }
  send("resume_sync");
  ASSERT_TRUE(read_until({R"({"command":"resume_sync","ok":null})"}));

  std::map<std::string, std::string> expected;
  for (const auto& [name, bytes] : docs) expected["Team/Docs/" + name] = bytes;
  EXPECT_TRUE(nudge_until([&] { return docs_on_server() == docs && files_in_root() == expected; }))
      << testing::PrintToString(docs_on_server()) << " " << testing::PrintToString(files_in_root());
  EXPECT_EQ(docs_on_server(), docs);
  EXPECT_EQ(files_in_root(), expected);
  for (const auto& [name, id] : ids) {
    const auto item = server_->model().item_at_path("/Team/Docs/" + name);
    EXPECT_TRUE(item && item->item_id == id) << name << " is no longer its item";
  }
  std::vector<std::string> conflicts;
  const nlohmann::json activity = answer_of("get_recent_activity");
  ASSERT_TRUE(activity.is_array()) << activity.dump();
  for (const nlohmann::json& entry : activity) {
    if (entry["kind"] == "conflict_detected") conflicts.push_back(entry["fileName"]);
  }
  EXPECT_EQ(conflicts, std::vector<std::string>{});

  send("quit");
  EXPECT_EQ(app_->wait_exit(), std::optional<int>(0));
}

// A file given back on demand ("free up space") is no longer in the
// folder: after a switch to mirror mode its absence is not taken for the
// user's delete. The server keeps it, and it comes down again: one mirror
// mode downloaded, and one a program read whole through the mount.
TEST_F(AppCommandsTest, AFileGivenBackOnDemandComesBackAfterTheSwitchToMirror) {
  const testkit::ScopedEnv config_home("XDG_CONFIG_HOME", dir_.file("config").string());
  ASSERT_NO_FATAL_FAILURE(start_with_report("mirror"));
  if (!on_demand_available()) {
    GTEST_SKIP() << "\n*** THIS MACHINE CANNOT MOUNT FUSE FILE SYSTEMS (see the tool's log): on-demand mode is "
                    "NOT tested here (CI has /dev/fuse and runs it)\n";
  }
  ASSERT_NO_FATAL_FAILURE(save_mode("onDemand"));
  ASSERT_TRUE(await_mounts(1)) << "the on-demand session did not mount the folder";
  const std::map<std::string, std::string> expected = {{"Team/Docs/report.txt", "quarterly numbers"},
                                                       {"Team/Docs/minutes.txt", "what was said"}};
  ASSERT_TRUE(server_->model().put_file(docs_id_, "minutes.txt", "what was said"));
  ASSERT_TRUE(nudge_until([&] {
    std::error_code ec;
    return std::filesystem::exists(root_ / "Team/Docs/minutes.txt", ec);
  })) << "the colleague's file never showed";
  ASSERT_EQ(text_of(root_ / "Team/Docs/minutes.txt"), "what was said");
  ASSERT_TRUE(unasked([&] { return recorded_in_step("Team/Docs/minutes.txt"); }))
      << "the file read whole was not recorded as in step";
  for (const auto& [path, bytes] : expected) {
    SCOPED_TRACE(path);
    ASSERT_TRUE(nudge_until([&] { return state_of(path) == "synced"; })) << state_of(path);
    const testkit::ProcessResult freed = testkit::run_process(
        "/usr/bin/setfattr", {"-n", "user.quenzil.pin", "-v", "unpinned", (root_ / path).string()});
    ASSERT_EQ(freed.exit_code, 0) << freed.err;
    ASSERT_EQ(state_of(path), "cloud");
  }

  ASSERT_NO_FATAL_FAILURE(save_mode("mirror"));
  ASSERT_TRUE(await_mounts(0)) << "the mirror session kept the mount";
  EXPECT_TRUE(nudge_until([&] { return files_in_root() == expected; })) << testing::PrintToString(files_in_root());
  EXPECT_EQ(files_in_root(), expected);
  for (const auto& [path, bytes] : expected) {
    const auto item = server_->model().item_at_path("/" + path);
    EXPECT_TRUE(item && server_->model().content(item->item_id) == bytes) << path << " was deleted on the server";
  }

  send("quit");
  EXPECT_EQ(app_->wait_exit(), std::optional<int>(0));
}

// Saved in the file manager where the server's tree cannot hold them (a
// file at a space's top level, a folder beside files): each is listed as
// failed by its path, a folder as a folder, with the reason, and the status
// counts them as errors until the file is moved into a folder and the
// folder is removed.
TEST_F(AppCommandsTest, OnDemandRefusalsAreListedAsFailedUntilMovedOrRemoved) {
  ASSERT_NO_FATAL_FAILURE(start_with_report("onDemand"));
  if (!on_demand_available()) {
    GTEST_SKIP() << "\n*** THIS MACHINE CANNOT MOUNT FUSE FILE SYSTEMS (see the tool's log): on-demand mode is "
                    "NOT tested here (CI has /dev/fuse and runs it)\n";
  }
  ASSERT_TRUE(await_mounts(1)) << "the on-demand session did not mount the folder";
  write_file(root_ / "Team" / "loose.txt", "words at the top");
  for (const std::string folder : {"Sub", "Gone"}) {
    ASSERT_TRUE(std::filesystem::create_directory(root_ / "Team" / "Docs" / folder));
    write_file(root_ / "Team" / "Docs" / folder / "inside.txt", "kept in " + folder);
  }

  // (path, kind, message) of each failed change, sorted.
  using Row = std::tuple<std::string, std::string, std::string>;
  const auto failed = [&] {
    std::vector<Row> rows;
    const nlohmann::json listed = answer_of("list_failed_mutations");
    if (!listed.is_array()) return std::vector<Row>{{"not a list", listed.dump(), ""}};
    for (const nlohmann::json& view : listed) rows.emplace_back(view["fileName"], view["kind"], view["errorMessage"]);
    std::sort(rows.begin(), rows.end());
    return rows;
  };
  const std::string has_files =
      "This folder already contains files. Create the subfolder one level up (in the parent folder) instead "
      "\u2014 a folder cannot contain both files and subfolders.";
  const Row loose{"Team/loose.txt", "upload",
                  "Team/loose.txt: Files must be uploaded into a folder, not directly into a workspace"};
  // A refused folder and the file inside it, each by its path.
  const auto refused_folder = [&](const std::string& folder) {
    const std::string path = "Team/Docs/" + folder;
    return std::vector<Row>{
        {path, "create_folder", path + ": the folder was not created on the server: " + has_files},
        {path + "/inside.txt", "upload", path + "/inside.txt: " + has_files}};
  };
  std::vector<Row> refused = refused_folder("Gone");
  for (Row& row : refused_folder("Sub")) refused.push_back(std::move(row));
  refused.push_back(loose);
  nlohmann::json status;
  EXPECT_TRUE(nudge_until([&] {
    status = answer_of("get_status");
    return failed() == refused && status["failedCount"] == 5 && status["state"] == "has_errors";
  })) << status.dump() << " " << testing::PrintToString(failed());
  EXPECT_EQ(failed(), refused);

  // The removed folder goes, with the file it held, as soon as it is gone.
  std::filesystem::remove_all(root_ / "Team" / "Docs" / "Gone");
  std::vector<Row> left = refused_folder("Sub");
  left.push_back(loose);
  EXPECT_TRUE(unasked([&] {
    status = answer_of("get_status");
    return failed() == left && status["failedCount"] == 3;
  })) << status.dump() << " " << testing::PrintToString(failed());

  // Moved up into the space, where folders belong, the folder goes to the
  // server with its file, and both leave the list.
  std::filesystem::rename(root_ / "Team" / "Docs" / "Sub", root_ / "Team" / "Sub");
  EXPECT_TRUE(unasked([&] {
    status = answer_of("get_status");
    return failed() == std::vector<Row>{loose} && status["failedCount"] == 1 &&
           server_->model().item_at_path("/Team/Sub/inside.txt");
  })) << status.dump() << " " << testing::PrintToString(failed());
  const auto carried = server_->model().item_at_path("/Team/Sub/inside.txt");
  ASSERT_TRUE(carried);
  EXPECT_EQ(server_->model().content(carried->item_id), "kept in Sub");

  // Moved into a folder that holds files, the file goes to the server and
  // leaves the list.
  std::filesystem::rename(root_ / "Team" / "loose.txt", root_ / "Team" / "Docs" / "loose.txt");
  EXPECT_TRUE(unasked([&] {
    status = answer_of("get_status");
    return failed().empty() && status["failedCount"] == 0 && status["state"] == "idle" &&
           server_->model().item_at_path("/Team/Docs/loose.txt");
  })) << status.dump() << " " << testing::PrintToString(failed());
  const auto moved = server_->model().item_at_path("/Team/Docs/loose.txt");
  ASSERT_TRUE(moved);
  EXPECT_EQ(server_->model().content(moved->item_id), "words at the top");

  send("quit");
  EXPECT_EQ(app_->wait_exit(), std::optional<int>(0));
}

// A folder and the file saved into it in the file manager while the
// server cannot take the folder (out of reach, so the file has no folder
// there to go into) go up by themselves once it can: the status says
// "retrying" meanwhile, and nobody saves or asks again. A creation still
// waiting when the client stops goes up after the next start.
TEST_F(AppCommandsTest, ANewFileTheServerCouldNotPlaceYetGoesUpWithoutAnotherSave) {
  ASSERT_NO_FATAL_FAILURE(start_with_report("onDemand"));
  if (!on_demand_available()) {
    GTEST_SKIP() << "\n*** THIS MACHINE CANNOT MOUNT FUSE FILE SYSTEMS (see the tool's log): on-demand mode is "
                    "NOT tested here (CI has /dev/fuse and runs it)\n";
  }
  ASSERT_TRUE(await_mounts(1)) << "the on-demand session did not mount the folder";
  const auto on_server = [&](const std::string& path, const std::string& text) {
    const auto item = server_->model().item_at_path("/" + path);
    return item && server_->model().content(item->item_id) == text;
  };
  // Both on the server and nothing left waiting, as the status says.
  const auto placed = [&](const std::string& folder, const std::string& file, const std::string& text,
                          nlohmann::json& status) {
    status = call("get_status");
    return on_server(folder + "/" + file, text) && status["state"] == "idle" && status["pendingCount"] == 0;
  };
  const auto make = [&](const std::string& folder, const std::string& file, const std::string& text) {
    ASSERT_TRUE(std::filesystem::create_directory(root_ / folder));
    write_file(root_ / folder / file, text);
  };

  // While the client runs: the folder's first tries find the server away.
  server_->faults().fail_next(SyncMethod::kCreateFolder, grpc::StatusCode::UNAVAILABLE, "the server is restarting", 3);
  ASSERT_NO_FATAL_FAILURE(make("Team/Plans", "march.txt", "what we do in march"));
  const std::optional<std::string> waiting = line_with({R"("event":"sync:status_changed")", R"("state":"retrying")"});
  ASSERT_TRUE(waiting) << "no status said the creation waits";
  EXPECT_NE(nlohmann::json::parse(*waiting)["payload"]["pendingCount"], 0) << *waiting;
  nlohmann::json status;
  EXPECT_TRUE(unasked([&] { return placed("Team/Plans", "march.txt", "what we do in march", status); }))
      << status.dump() << " " << testing::PrintToString(files_in_root());

  // Stopped while the server is still away: the next start sends it.
  server_->faults().fail_next(SyncMethod::kCreateFolder, grpc::StatusCode::UNAVAILABLE, "the server is away", 1000);
  ASSERT_NO_FATAL_FAILURE(make("Team/Later", "idea.txt", "an idea for later"));
  ASSERT_TRUE(status_line("retrying")) << "no status said the creation waits";
  send("quit");
  ASSERT_EQ(app_->wait_exit(), std::optional<int>(0));
  ASSERT_TRUE(await_mounts(0));
  server_->faults().clear();
  ::close(lines_);
  lines_ = -1;
  start_app();
  ASSERT_TRUE(await_mounts(1)) << "the folder was not mounted again";
  EXPECT_TRUE(unasked([&] { return placed("Team/Later", "idea.txt", "an idea for later", status); }))
      << status.dump() << " " << testing::PrintToString(files_in_root());
  EXPECT_TRUE(on_server("Team/Plans/march.txt", "what we do in march"));

  send("quit");
  EXPECT_EQ(app_->wait_exit(), std::optional<int>(0));
}

// A file whose local copy the user frees up ("free up space") no longer
// counts as local: the bytes the client holds, as the storage budget's
// sweep reports them, drop by its size, and come back when it is read again.
TEST_F(AppCommandsTest, FreedUpFilesNoLongerCountAsLocal) {
  ASSERT_NO_FATAL_FAILURE(start_with_report("onDemand"));
  if (!on_demand_available()) {
    GTEST_SKIP() << "\n*** THIS MACHINE CANNOT MOUNT FUSE FILE SYSTEMS (see the tool's log): on-demand mode is "
                    "NOT tested here (CI has /dev/fuse and runs it)\n";
  }
  // Any budget at all makes the sweep count the local copies; one this
  // large frees none of them.
  ASSERT_NO_FATAL_FAILURE(save_mode("onDemand", uint64_t{1} << 30));
  ASSERT_TRUE(server_->model().put_file(docs_id_, "kept.txt", "stays on this device"));
  const auto path = [&](const std::string& name) { return root_ / "Team" / "Docs" / name; };
  ASSERT_TRUE(nudge_until([&] {
    std::error_code ec;
    return std::filesystem::exists(path("kept.txt"), ec);
  })) << "the server's new file never showed";
  nlohmann::json swept;
  // Whether the sweep comes to report `bytes` held on this device.
  const auto local_bytes_become = [&](uint64_t bytes) {
    return unasked([&] {
      swept = call("run_eviction_sweep");
      return swept.is_object() && swept["remainingBytes"] == bytes;
    });
  };
  const uint64_t report = std::string("quarterly numbers").size();
  const uint64_t kept = std::string("stays on this device").size();

  ASSERT_EQ(text_of(path("report.txt")), "quarterly numbers");
  ASSERT_EQ(text_of(path("kept.txt")), "stays on this device");
  ASSERT_TRUE(local_bytes_become(report + kept)) << swept.dump();

  const testkit::ProcessResult freed = testkit::run_process(
      "/usr/bin/env", {"setfattr", "-n", "user.quenzil.pin", "-v", "unpinned", path("report.txt").string()});
  ASSERT_EQ(freed.exit_code, 0) << freed.err;
  EXPECT_TRUE(local_bytes_become(kept)) << swept.dump();

  // Read again, its bytes are local once more.
  EXPECT_EQ(text_of(path("report.txt")), "quarterly numbers");
  EXPECT_TRUE(local_bytes_become(report + kept)) << swept.dump();

  send("quit");
  EXPECT_EQ(app_->wait_exit(), std::optional<int>(0));
}

}  // namespace
}  // namespace quenzil
