// Runs the built quenzil-synctool's account commands (auth show,
// owner-marker record and check) over a data folder, as a developer would.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "app/src/auth/auth_config_file.h"
#include "base/files.h"
#include "testing/child_process.h"
#include "testing/scoped_env.h"
#include "testing/temp_dir.h"

namespace {

using quenzil::testkit::ProcessResult;
using ::testing::HasSubstr;
using ::testing::Not;

// Each test gets a fresh temporary folder and runs the built tool as a child process, so only exit
// codes, stdout and stderr are compared.
class AccountCommandsTest : public ::testing::Test {
 protected:
  // The "data" subfolder is not made here: the first auth show runs against a folder that does not
  // exist yet.
  std::string data() const { return dir_.file("data").string(); }

  ProcessResult tool(std::vector<std::string> args) {
    return quenzil::testkit::run_process(QUENZIL_SYNCTOOL_PATH, args);
  }

  quenzil::testkit::TempDir dir_;
};

// Without auth.json the record printed is "null" and the run still exits 1, with the message on
// stderr.
TEST_F(AccountCommandsTest, AuthShowPrintsTheRecordWithTheTokenAsItsLength) {
  const ProcessResult none = tool({"auth", "show", "--data-dir", data()});
  EXPECT_EQ(none.exit_code, 1);
  EXPECT_EQ(none.out, "null\n");
  EXPECT_EQ(none.err, "error: nobody is signed in: " + (dir_.file("data") / "auth.json").string() +
                          " does not exist\n");

  quenzil::app::AuthConfig config;
  config.server_url = "https://drive.example.com";
  // Seventeen bytes, so the printed record must show "<17 bytes>" in its place.
  config.bearer_token = "secret-token-1234";
  config.username = "ann";
  config.user_email = "ann@example.com";
  config.device_id = "ws-1";
  config.device_name = "ws";
  config.sync_root = "/home/ann/Quenzil";
  config.selected_space_ids = {"s1"};
  ASSERT_TRUE(quenzil::app::save_auth_config(quenzil::base::posix_file_system(), dir_.file("data") / "auth.json", config));

  const ProcessResult shown = tool({"auth", "show", "--data-dir", data()});
  ASSERT_EQ(shown.exit_code, 0) << shown.err;
  EXPECT_EQ(shown.out,
            R"({"server_url":"https://drive.example.com","grpc_url":null,"bearer_token":"<17 bytes>",)"
            R"("username":"ann","user_email":"ann@example.com","device_id":"ws-1","device_name":"ws",)"
            R"("sync_root":"/home/ann/Quenzil","selected_space_ids":["s1"],"telemetry_enabled":null})"
            "\n");
  // Neither stream may carry any part of the token, whatever else changes in the printed record.
  EXPECT_THAT(shown.out + shown.err, Not(HasSubstr("secret")));
}

// The loader rejects a duplicated key before anything is printed, so stdout stays empty and
// report_error gives exit code 1.
TEST_F(AccountCommandsTest, AuthShowReportsALoadErrorWithItsCausesAndExitsOne) {
  ASSERT_TRUE(quenzil::base::write_file_atomically(quenzil::base::posix_file_system(),
      dir_.file("auth.json"), R"({"server_url":"u","bearer_token":"secret","server_url":"v"})"));
  const ProcessResult r = tool({"auth", "show", "--data-dir", dir_.path().string()});
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err,
            "error: failed to parse auth config — please sign in again: duplicate field `server_url` at line 1 "
            "column 54\n");

  // Usage errors exit 2: a --data-dir flag with no value, and an operation other than "show".
  EXPECT_EQ(tool({"auth", "show", "--data-dir"}).exit_code, 2);
  EXPECT_EQ(tool({"auth", "list", "--data-dir", data()}).exit_code, 2);
}

// The log goes to stderr, so stdout stays empty; the marker file holds the username, a newline,
// then the folder path, with no trailing newline.
TEST_F(AccountCommandsTest, OwnerMarkerRecordsAndChecksWithTheLogLinesOnStderr) {
  const ProcessResult recorded =
      tool({"owner-marker", "record", "--root", "/srv/Quenzil", "--username", "ann", "--data-dir", data()});
  ASSERT_EQ(recorded.exit_code, 0) << recorded.err;
  EXPECT_EQ(recorded.out, "");
  EXPECT_THAT(recorded.err,
              HasSubstr(" INFO quenzil_tauri_lib::auth::sync_folder_owner: sync folder at /srv/Quenzil recorded as 'ann'\n"));
  EXPECT_EQ(quenzil::base::read_whole_file(quenzil::base::posix_file_system(), dir_.file("data") / "sync_folder_owner").value(), "ann\n/srv/Quenzil");

  // "ANN" against a recorded "ann" counts as the same owner, so the check reports false and logs
  // nothing.
  const ProcessResult same =
      tool({"owner-marker", "check", "--root", "/srv/Quenzil", "--username", "ANN", "--data-dir", data()});
  ASSERT_EQ(same.exit_code, 0) << same.err;
  EXPECT_EQ(same.out, "{\"holdsOtherUsersFiles\":false}\n");
  EXPECT_EQ(same.err, "");

  // A different username reports true and logs a warning, while the exit code stays 0.
  const ProcessResult other =
      tool({"owner-marker", "check", "--root", "/srv/Quenzil", "--username", "bo", "--data-dir", data()});
  ASSERT_EQ(other.exit_code, 0) << other.err;
  EXPECT_EQ(other.out, "{\"holdsOtherUsersFiles\":true}\n");
  EXPECT_THAT(other.err, HasSubstr(" WARN quenzil_tauri_lib::auth::sync_folder_owner: sync folder at /srv/Quenzil "
                                   "holds files for 'ann', not 'bo' — not uploading anything found there\n"));

  // A missing required --username, and the unknown operation "erase", are usage errors with exit
  // code 2.
  EXPECT_EQ(tool({"owner-marker", "check", "--root", "/srv/Quenzil", "--data-dir", data()}).exit_code, 2);
  EXPECT_EQ(tool({"owner-marker", "erase", "--root", "/r", "--username", "a", "--data-dir", data()}).exit_code, 2);
}

TEST_F(AccountCommandsTest, WithoutDataDirTheClientsOwnDataFolderIsUsed) {
  // The child inherits this variable, so with no --data-dir both commands read the Quenzil folder
  // under it.
  const quenzil::testkit::ScopedEnv data_home("XDG_DATA_HOME", dir_.path().string());
  std::filesystem::create_directories(dir_.file("Quenzil"));
  ASSERT_TRUE(quenzil::base::write_file_atomically(quenzil::base::posix_file_system(),
      dir_.file("Quenzil") / "sync_folder_owner", "ann\n/srv/Quenzil"));
  const ProcessResult other = tool({"owner-marker", "check", "--root", "/srv/Quenzil", "--username", "bo"});
  ASSERT_EQ(other.exit_code, 0) << other.err;
  EXPECT_EQ(other.out, "{\"holdsOtherUsersFiles\":true}\n");
  const ProcessResult none = tool({"auth", "show"});
  EXPECT_EQ(none.exit_code, 1);
  EXPECT_EQ(none.out, "null\n");
}

// The marker must hold one absolute form of the folder, however --root spells it.
TEST_F(AccountCommandsTest, TheOwnerMarkerNamesTheFolderByItsFullPath) {
  std::filesystem::create_directories(dir_.file("Quenzil"));
  // Run from the temporary folder, so that "Quenzil/" is relative to it.
  struct InFolder {
    // The working directory is process-wide, so it is switched only for this test.
    explicit InFolder(const std::filesystem::path& folder) : before(std::filesystem::current_path()) {
      std::filesystem::current_path(folder);
    }
    // Restored on scope exit, so later tests in this process start from the original directory.
    ~InFolder() { std::filesystem::current_path(before); }
    std::filesystem::path before;
  } here(dir_.path());
  // "Quenzil/" is resolved against the temporary folder, and its trailing separator is dropped
  // before recording.
  ASSERT_EQ(tool({"owner-marker", "record", "--root", "Quenzil/", "--username", "ann", "--data-dir", data()}).exit_code,
            0);
  // The recorded path is the absolute one, with no "./" and no trailing slash.
  EXPECT_EQ(quenzil::base::read_whole_file(quenzil::base::posix_file_system(), dir_.file("data") / "sync_folder_owner")
                .value(),
            "ann\n" + dir_.file("Quenzil").string());
  // The same folder, however it is named.
  const ProcessResult other = tool({"owner-marker", "check", "--root", dir_.file("./Quenzil/").string(),
                                    "--username", "bo", "--data-dir", data()});
  // "./Quenzil/" normalises to the same path that was recorded, so user "bo" is found to be
  // another user.
  EXPECT_EQ(other.out, "{\"holdsOtherUsersFiles\":true}\n");
}

}  // namespace
