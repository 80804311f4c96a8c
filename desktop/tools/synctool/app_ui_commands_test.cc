// The interface's commands as command lines of the application without a
// window: the settings with no server at all, and the account, folder,
// search and capability commands against the test server (its HTTP side
// for the account, its gRPC side for the sync session).
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/src/auth/auth_config.h"
#include "app/src/auth/auth_config_file.h"
#include "testing/child_process.h"
#include "testing/http_test_server.h"
#include "testing/scoped_env.h"
#include "testing/sync_test_server.h"
#include "testing/temp_dir.h"

namespace quenzil {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::ordered_json;

// Reads the whole file as bytes, so line ends compare exactly; a file that cannot be opened reads
// as empty.
std::string text_of(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Makes the parent folders first, so nested paths such as root_/Notes/... can be written. The
// stream is a temporary, so the text is flushed and closed before the next statement, and so
// before any run of the application reads it.
void write_file(const fs::path& path, std::string_view text) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << text;
}

// The answer lines of the output, in order; the event lines between them
// are left out.
std::vector<std::string> answers(const std::string& out) {
  // Keeps only the lines that begin {"command":, the answers to script lines, so a test compares
  // them in order without the event lines ({"event":...}) between them.
  std::vector<std::string> lines;
  std::istringstream in(out);
  for (std::string line; std::getline(in, line);) {
    if (line.starts_with(R"({"command":)")) lines.push_back(line);
  }
  return lines;
}

class AppUiCommandsTest : public ::testing::Test {
 protected:
  // Runs the application on `lines` until they are answered.
  testkit::ProcessResult run_app(const std::string& lines, std::vector<std::string> more_args = {}) {
    // Numbered by runs_, so a second run in the same test writes a new script instead of
    // overwriting the first.
    const fs::path script = dir_.file("script-" + std::to_string(++runs_) + ".txt");
    write_file(script, lines);
    // Every run uses the same --data-dir, so a later run sees what an earlier one saved; the
    // test's extra flags go after the fixed ones.
    std::vector<std::string> args = {"app", "--data-dir", data_dir_.string(), "--script", script.string(),
                                     "--seconds", "0"};
    args.insert(args.end(), more_args.begin(), more_args.end());
    // Each run is bounded at 120 seconds; the result carries the exit code and both output
    // streams.
    return testkit::run_process(QUENZIL_SYNCTOOL_PATH, args, std::chrono::seconds(120));
  }

  // Declared before data_dir_, and through the base class before the subclass's root_. Both are
  // made from dir_ in their initializers, so dir_ has to be constructed first.
  testkit::TempDir dir_;
  fs::path data_dir_ = dir_.file("data");
  int runs_ = 0;
};

// Two runs on one data directory. The first reads the defaults, saves once and is refused three
// malformed saves; the second saves the positional form and turns launch at login back off.
TEST_F(AppUiCommandsTest, SettingsAreReadAndSavedWithoutAServer) {
  // Sends the autostart entry to the test's own folder instead of the user's config.
  const testkit::ScopedEnv config_home("XDG_CONFIG_HOME", dir_.file("config").string());
  // Launch at login was decided at an earlier start: this one leaves the
  // entry to the commands.
  write_file(data_dir_ / "autostart_initialized", "");
  write_file(data_dir_ / "autostart_args_v1", "");
  // The entry that saving launchAtLogin true must create and saving it false must remove.
  const fs::path entry = dir_.file("config") / "autostart" / "com.tolvek.quenzil.desktop";

  // The script is the default get, one full valid save, the get that shows it, then a bare string,
  // a six-element array and an empty object, each refused with its own reason.
  const testkit::ProcessResult first = run_app(
      "get_settings\n"
      R"(save_settings {"settings": {"launchAtLogin": true, "downloadBpsLimit": 1000, "uploadBpsLimit": 0,)"
      R"( "notifyUploads": false, "notifyConflicts": true, "notifyLockEvents": true, "notifyErrors": true,)"
      R"( "syncMode": "mirror", "storageBudgetBytes": 5}})" "\n"
      "get_settings\n"
      R"(save_settings {"settings": "OnDemand"})" "\n"
      R"(save_settings {"settings": [true, 0, 0, true, true, false]})" "\n"
      R"(save_settings {"settings": {}})" "\n");
  // A refused save is an answer with "err", not a failed process, so the exit code is still 0.
  ASSERT_EQ(first.exit_code, 0) << first.err;
  // The first get shows the defaults when no settings.json exists yet: launch at login off, no
  // rate limits, lock-event notices off, on-demand mode and a zero budget.
  EXPECT_EQ(answers(first.out),
            (std::vector<std::string>{
                R"({"command":"get_settings","ok":{"launchAtLogin":false,"downloadBpsLimit":0,"uploadBpsLimit":0,)"
                R"("notifyUploads":true,"notifyConflicts":true,"notifyLockEvents":false,"notifyErrors":true,)"
                R"("syncMode":"onDemand","storageBudgetBytes":0}})",
                R"({"command":"save_settings","ok":null})",
                R"({"command":"get_settings","ok":{"launchAtLogin":true,"downloadBpsLimit":1000,"uploadBpsLimit":0,)"
                R"("notifyUploads":false,"notifyConflicts":true,"notifyLockEvents":true,"notifyErrors":true,)"
                R"("syncMode":"mirror","storageBudgetBytes":5}})",
                R"({"command":"save_settings","err":"invalid args `settings` for command `save_settings`: )"
                R"(invalid type: string \"OnDemand\", expected struct UserSettings"})",
                R"({"command":"save_settings","err":"invalid args `settings` for command `save_settings`: )"
                R"(invalid length 6, expected struct UserSettings with 9 elements"})",
                R"({"command":"save_settings","err":"invalid args `settings` for command `save_settings`: )"
                R"(missing field `launchAtLogin`"})",
            }));
  // The refused saves changed nothing.
  EXPECT_EQ(text_of(data_dir_ / "settings.json"),
            "{\n  \"launchAtLogin\": true,\n  \"downloadBpsLimit\": 1000,\n  \"uploadBpsLimit\": 0,\n"
            "  \"notifyUploads\": false,\n  \"notifyConflicts\": true,\n  \"notifyLockEvents\": true,\n"
            "  \"notifyErrors\": true,\n  \"syncMode\": \"mirror\",\n  \"storageBudgetBytes\": 5\n}");
  // Saving launchAtLogin true created the entry, and the entry starts the application with
  // --minimized.
  ASSERT_TRUE(fs::exists(entry));
  EXPECT_NE(text_of(entry).find("--minimized"), std::string::npos) << text_of(entry);
  // Signed out, the mode change restarts nothing.
  EXPECT_NE(first.err.find("restarting sync after a mode change failed: not authenticated"), std::string::npos)
      << first.err;

  // Seven elements: the mode and the budget take their defaults.
  const testkit::ProcessResult second =
      run_app(R"(save_settings {"settings": [false, 0, 0, true, true, false, true]})" "\n"
              "get_settings\n");
  ASSERT_EQ(second.exit_code, 0) << second.err;
  // The seven values fill launchAtLogin, downloadBpsLimit, uploadBpsLimit, notifyUploads,
  // notifyConflicts, notifyLockEvents and notifyErrors in that order. [false, 0, 0, true, true,
  // false, true] reads back as exactly those, with syncMode onDemand and storageBudgetBytes 0.
  EXPECT_EQ(answers(second.out),
            (std::vector<std::string>{
                R"({"command":"save_settings","ok":null})",
                R"({"command":"get_settings","ok":{"launchAtLogin":false,"downloadBpsLimit":0,"uploadBpsLimit":0,)"
                R"("notifyUploads":true,"notifyConflicts":true,"notifyLockEvents":false,"notifyErrors":true,)"
                R"("syncMode":"onDemand","storageBudgetBytes":0}})",
            }));
  EXPECT_EQ(text_of(data_dir_ / "settings.json"),
            "{\n  \"launchAtLogin\": false,\n  \"downloadBpsLimit\": 0,\n  \"uploadBpsLimit\": 0,\n"
            "  \"notifyUploads\": true,\n  \"notifyConflicts\": true,\n  \"notifyLockEvents\": false,\n"
            "  \"notifyErrors\": true,\n  \"syncMode\": \"onDemand\",\n  \"storageBudgetBytes\": 0\n}");
  // Saving launchAtLogin false removed the entry the first run made.
  EXPECT_FALSE(fs::exists(entry));
}

// Adds a signed-in account against both test servers, so the commands that reach a server have one
// to reach.
class AppAccountCommandsTest : public AppUiCommandsTest {
 protected:
  void SetUp() override {
    // The sync server starts first, because the HTTP server is handed its model as the drive.
    auto sync = testkit::SyncTestServer::start({});
    ASSERT_TRUE(sync) << base::format_error_chain(sync.error());
    sync_ = std::move(*sync);
    // One space, id "space" and name "Team", which the auth config below selects.
    ASSERT_TRUE(sync_->model().add_space("Team", {"space", ""}));
    testkit::HttpTestServerOptions options;
    options.drive = &sync_->model();
    auto http = testkit::HttpTestServer::start(options);
    ASSERT_TRUE(http) << base::format_error_chain(http.error());
    http_ = std::move(*http);

    // The auth config the application reads at start: the HTTP server for account calls, the gRPC
    // server for the session, and root_ as the sync folder.
    app::AuthConfig auth;
    auth.server_url = http_->url();
    auth.grpc_url = sync_->url();
    auth.bearer_token = "test-token";
    auth.username = "ann";
    auth.user_email = "ann@example.com";
    auth.device_id = "dev-1";
    auth.device_name = "Test device";
    auth.sync_root = root_;
    auth.selected_space_ids = {"space"};
    // A failed ASSERT in SetUp ends SetUp, and gtest then skips the test body.
    ASSERT_TRUE(app::save_auth_config(base::posix_file_system(), data_dir_ / "auth.json", auth));
    // Starts in mirror mode; the mode-switch test moves away from it and back.
    write_file(data_dir_ / "settings.json",
               R"({"launchAtLogin": false, "downloadBpsLimit": 0, "uploadBpsLimit": 0, "notifyUploads": false,)"
               R"( "notifyConflicts": false, "notifyLockEvents": false, "notifyErrors": false,)"
               R"( "syncMode": "mirror"})");
  }

  fs::path root_ = dir_.file("root");
  // sync_ is declared before http_, so http_, which holds a pointer to sync_'s model, is destroyed
  // first.
  std::unique_ptr<testkit::SyncTestServer> sync_;
  std::unique_ptr<testkit::HttpTestServer> http_;  // reads the sync server's drive
};

TEST_F(AppAccountCommandsTest, AccountFolderSearchAndCapabilityCommandsAnswerAsTheWindowsCalls) {
  // Written before the run, so the local search below has a file to find.
  write_file(root_ / "Notes" / "Quarterly Report.txt", "q1 q2");
  // The next request on each of these paths gets the scripted failure. The first get_storage_stats
  // sees the 401 and the second gets the real answer; likewise the first get_auth_config sees the
  // 404.
  http_->script().answer_next("/api/users/me/storage", 401, "expired");
  http_->script().answer_next("/api/auth/config", 404, "no such thing");
  const std::string url = http_->url();
  // The script has 18 lines. The wait-event line yields no answer line, so the output holds 17
  // answers.
  const testkit::ProcessResult result = run_app(
      "get_current_user\n"
      "get_storage_stats\n"
      "get_storage_stats\n"
      "list_available_spaces\n"
      R"(get_auth_config {"serverUrl": ")" + url + "\"}\n"
      R"(get_auth_config {"serverUrl": ")" + url + "//\"}\n"
      "get_sync_folder\n"
      "get_sync_capabilities\n"
      "check_for_update\n"
      "apply_update\n"
      R"(search_local_files {"query": "REPORT"})" "\n"
      R"(open_conflict_in_folder {"fileName": "Q1.docx"})" "\n"
      R"(set_item_pinned {"itemId": "i", "pinned": "true"})" "\n"
      // The session settled, so the sign-out's stop finds it waiting.
      "wait-event sync:status_changed 30\n"
      "get_sign_out_plan\n"
      "logout\n"
      R"(logout {"deleteLocalOnly": false})" "\n"
      "get_current_user\n",
      {"--poll-ms", "200"});
  ASSERT_EQ(result.exit_code, 0) << result.err;
  const std::vector<std::string> lines = answers(result.out);
  ASSERT_EQ(lines.size(), 17u) << result.out;

  EXPECT_EQ(lines[0], R"({"command":"get_current_user","ok":{"username":"ann","email":"ann@example.com",)"
                      R"("initials":"A","serverUrl":")" + url + "\"}}");
  // The 401 comes back as the error text, with the full URL of the request.
  EXPECT_EQ(lines[1], R"({"command":"get_storage_stats","err":"HTTP status client error (401 Unauthorized) )"
                      "for url (" + url + "/api/users/me/storage)\"}");
  // What the drive holds by then depends on the session: the keys, their
  // order and the selection do not.
  EXPECT_TRUE(std::regex_match(
      lines[2], std::regex(R"(\{"command":"get_storage_stats","ok":)"
                           R"(\{"usedBytes":\d+,"fileCount":\d+,"quotaBytes":null\}\})")))
      << lines[2];
  // isSelected is true because the auth config selects "space"; the counts and owner may each be
  // null.
  EXPECT_TRUE(std::regex_match(
      lines[3], std::regex(R"(\{"command":"list_available_spaces","ok":\[\{"id":"space","name":"Team",)"
                           R"("documentCount":(\d+|null),"totalSizeBytes":(\d+|null),"ownerUsername":("[^"]*"|null),)"
                           R"("isSelected":true\}\]\})")))
      << lines[3];

  EXPECT_EQ(lines[4], R"({"command":"get_auth_config","err":"auth config failed (404 Not Found): no such thing"})");
  // The second call, with trailing slashes on the URL, gets the server's real answer because the
  // one-shot 404 was already used.
  EXPECT_TRUE(lines[5].starts_with(R"({"command":"get_auth_config","ok":{"allow_local_auth":true,)")) << lines[5];

  // Parsed instead of compared as text, since the path appears JSON-escaped in the line.
  const Json folder = Json::parse(lines[6]);
  EXPECT_EQ(folder["ok"]["path"], root_.string()) << lines[6];
  // The log path lies under the data directory, at <data-dir>/logs/quenzil.log.
  EXPECT_EQ(lines[7], R"({"command":"get_sync_capabilities","ok":{"onDemandAvailable":true,"platform":"linux",)"
                      R"("logPath":")" + (data_dir_ / "logs" / "quenzil.log").string() + "\"}}");
  // With no updates configured, the check reports no newer version and applying is refused.
  EXPECT_EQ(lines[8], R"({"command":"check_for_update","ok":{"currentVersion":"0.1.0","availableVersion":null,)"
                      R"("releaseNotes":null,"isNewer":false}})");
  EXPECT_EQ(lines[9], R"({"command":"apply_update","err":"auto-update not configured"})");

  // "REPORT" matches "Quarterly Report.txt" regardless of case. The folder Notes is not a hit, so
  // there is exactly one, and its size is the 5 bytes of "q1 q2".
  const Json hits = Json::parse(lines[10]);
  ASSERT_TRUE(hits.contains("ok")) << lines[10];
  ASSERT_EQ(hits["ok"].size(), 1u) << lines[10];
  EXPECT_EQ(hits["ok"][0]["fileName"], "Quarterly Report.txt");
  EXPECT_EQ(hits["ok"][0]["relativePath"], "Notes/Quarterly Report.txt");
  EXPECT_EQ(hits["ok"][0]["sizeBytes"], 5);
  EXPECT_EQ(hits["ok"][0]["isDir"], false);

  EXPECT_EQ(lines[11], R"({"command":"open_conflict_in_folder","err":"no conflict found for Q1.docx"})");
  // Argument types are strict: the text "true" is not taken for a boolean.
  EXPECT_EQ(lines[12], R"({"command":"set_item_pinned","err":"invalid args `pinned` for command `set_item_pinned`: )"
                       R"(invalid type: string \"true\", expected a boolean"})");

  // Signing out of a mirror folder leaves its files; the account goes.
  EXPECT_EQ(lines[13], R"({"command":"get_sign_out_plan","ok":{"clearsLocalFiles":false,"localOnlyCount":0}})");
  // logout needs deleteLocalOnly stated. The bare form is refused and changes nothing, so the next
  // logout still finds the account.
  EXPECT_EQ(lines[14], R"({"command":"logout","err":"invalid args `deleteLocalOnly` for command `logout`: )"
                       R"(command logout missing required key deleteLocalOnly"})");
  EXPECT_EQ(lines[15], R"({"command":"logout","ok":null})");
  // After sign-out there is no current user.
  EXPECT_EQ(lines[16], R"({"command":"get_current_user","ok":null})");
  // The sign-out also publishes an auth state event with both flags false.
  EXPECT_NE(result.out.find(R"({"event":"auth:state_changed","payload":{"isAuthenticated":false,)"
                            R"("isSetupComplete":false}})"),
            std::string::npos)
      << result.out;
  // The account's file is gone from the data directory.
  EXPECT_FALSE(fs::exists(data_dir_ / "auth.json"));
  EXPECT_EQ(result.err.find("is still in use"), std::string::npos) << "the stopped session kept the store open";
  // Signing out of the mirror folder left the local file byte for byte.
  EXPECT_EQ(text_of(root_ / "Notes" / "Quarterly Report.txt"), "q1 q2");
}

// Where `text` first occurs in `log` at or after `from`; npos when not.
size_t find_from(const std::string& log, std::string_view text, size_t from) {
  // A search from npos stays npos, so a chain of calls fails as a whole once one text is missing,
  // and each text counts only after the one before it.
  return from == std::string::npos ? std::string::npos : log.find(text, from);
}

// Starting in mirror mode from SetUp, the script switches to on-demand and back, waiting for a
// status between the changes.
TEST_F(AppAccountCommandsTest, SwitchingTheModeRestartsTheSessionWithTheProviderStartedThenUnregistered) {
  const std::string settings =
      R"({"settings": {"launchAtLogin": false, "downloadBpsLimit": 0, "uploadBpsLimit": 0, "notifyUploads": false,)"
      R"( "notifyConflicts": false, "notifyLockEvents": false, "notifyErrors": false, "syncMode": "MODE"}})";
  const auto save = [&](std::string_view mode) {
    std::string line = settings;
    // Writes the mode over the four letters of MODE. For example, save("onDemand") gives a
    // save_settings line with "syncMode": "onDemand".
    line.replace(line.find("MODE"), 4, mode);
    return "save_settings " + line + "\n";
  };
  // Each session's first round publishes a status before the next change.
  const testkit::ProcessResult result = run_app("wait-event sync:status_changed 30\n" + save("onDemand") +
                                                    "wait-event sync:status_changed 30\n" + save("mirror") +
                                                    "wait-event sync:status_changed 30\n",
                                                {"--poll-ms", "200"});
  ASSERT_EQ(result.exit_code, 0) << result.err;
  EXPECT_EQ(answers(result.out), (std::vector<std::string>{R"({"command":"save_settings","ok":null})",
                                                           R"({"command":"save_settings","ok":null})"}));
  // No answer or event line anywhere carries "err".
  EXPECT_EQ(result.out.find(R"("err")"), std::string::npos) << result.out;

  // Mirror to on-demand: the state reset and a new session, whose start
  // brings the provider up in the sync folder; then back, the provider
  // unregistered before the next session.
  const std::string& log = result.err;
  // Each search starts where the previous text was found, so the eight lines must appear in this
  // order. Only the final position is checked, and it is npos if any text was missing or out of
  // order.
  size_t at = find_from(log, "files-on-demand: requested=OnDemand effective=OnDemand provider_compiled_in=true", 0);
  at = find_from(log, "sync mode changed to OnDemand; restarting sync", at);
  at = find_from(log, "force full resync: daemon restarted for a full re-list (paused=false)", at);
  at = find_from(log, "files-on-demand ready at " + root_.string(), at);
  at = find_from(log, "files-on-demand: requested=Mirror effective=Mirror provider_compiled_in=true", at);
  at = find_from(log, "sync mode is mirror \xE2\x80\x94 unregistering the CFAPI sync root", at);
  at = find_from(log, "sync mode changed to Mirror; restarting sync", at);
  at = find_from(log, "force full resync: daemon restarted for a full re-list (paused=false)", at);
  EXPECT_NE(at, std::string::npos) << log;
  // Unregistering the provider on the way back to mirror logged no failure.
  EXPECT_EQ(log.find("unregistering the CFAPI sync root failed"), std::string::npos) << log;
}

}  // namespace
}  // namespace quenzil
