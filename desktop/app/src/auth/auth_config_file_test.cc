/*
 * Exercises load, save and clear against the real POSIX file system in a temporary folder, with
 * log lines captured. The tests check the file's exact text and permission bits, the error
 * messages and their causes, log levels and targets, paths that are not UTF-8, and that the token
 * stays out of logs. They also check that a crash at each file-system call during a save still
 * leaves a loadable record.
 */
#include "app/src/auth/auth_config_file.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>

#include "base/file_system.h"
#include "base/files.h"
#include "base/log/log_capture.h"
#include "testing/fs/crash_points.h"
#include "testing/temp_dir.h"

namespace quenzil::app {
namespace {

using log::Level;
using log::LogLine;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;

constexpr const char* kAuthLogTarget = "quenzil_tauri_lib::auth";

// Every required field is set and both optionals are left empty, so the saved text holds nulls and
// an empty list.
AuthConfig config_to_save() {
  AuthConfig config;
  config.server_url = "http://127.0.0.1:8080";
  config.bearer_token = "secret-token-7f3a";
  config.username = "ann";
  config.user_email = "ann@example.com";
  config.device_id = "ws-17-0c6e";
  config.device_name = "ws-17";
  config.sync_root = "/home/ann/Quenzil";
  return config;
}

std::string text_of(const std::filesystem::path& path) { return base::read_whole_file(base::posix_file_system(), path).value(); }

// The return value of stat is ignored; the zeroed struct makes a missing path read as mode 0. The
// mask keeps only the permission bits.
mode_t mode_of(const std::filesystem::path& path) {
  struct stat st {};
  ::stat(path.c_str(), &st);
  return st.st_mode & 0777;
}

std::string chain(const base::Error& error) { return base::format_error_chain(error); }

class AuthConfigFileTest : public ::testing::Test {
 protected:
  // The fixture never creates this folder, so save_auth_config must create it.
  std::filesystem::path data() const { return dir_.file("data"); }
  std::filesystem::path file() const { return data() / "auth.json"; }

  // Writes text as given, without the encoder, so tests can feed hand-made or malformed records to
  // load.
  void write_raw(const std::string& text) {
    std::filesystem::create_directories(data());
    ASSERT_TRUE(base::write_file_atomically(base::posix_file_system(), file(), text));
  }

  base::FileSystem& fs_ = base::posix_file_system();
  testkit::TempDir dir_;
  log::LogCapture capture_;
};

TEST_F(AuthConfigFileTest, NoFileMeansSignedOutAndClearingItIsQuiet) {
  const auto loaded = load_auth_config(fs_, file());
  ASSERT_TRUE(loaded);
  EXPECT_FALSE(loaded->has_value());
  EXPECT_TRUE(clear_auth_config(fs_, file()));
  EXPECT_THAT(capture_.lines(), IsEmpty());
}

TEST_F(AuthConfigFileTest, SaveMakesAPrivateFolderAndFileThatLoadReadsBack) {
  ASSERT_TRUE(save_auth_config(fs_, file(), config_to_save()));
  EXPECT_EQ(mode_of(data()), 0700u);
  EXPECT_EQ(mode_of(file()), 0600u);
  // Every key appears in field order, with null for each absent optional, [] for no spaces and no
  // final newline.
  EXPECT_EQ(text_of(file()), R"({
  "server_url": "http://127.0.0.1:8080",
  "grpc_url": null,
  "bearer_token": "secret-token-7f3a",
  "username": "ann",
  "user_email": "ann@example.com",
  "device_id": "ws-17-0c6e",
  "device_name": "ws-17",
  "sync_root": "/home/ann/Quenzil",
  "selected_space_ids": [],
  "telemetry_enabled": null
})");

  const auto loaded = load_auth_config(fs_, file());
  ASSERT_TRUE(loaded) << chain(loaded.error());
  ASSERT_TRUE(loaded->has_value());
  EXPECT_EQ(**loaded, config_to_save());
  // Save logs at Info and load logs at Debug, in call order. The temporary path is plain ASCII, so
  // file().string() is how the messages show it.
  EXPECT_THAT(capture_.lines(),
              ElementsAre(LogLine{Level::Info, kAuthLogTarget, "saved auth config to " + file().string()},
                          LogLine{Level::Debug, kAuthLogTarget, "loaded auth config from " + file().string()}));
}

TEST_F(AuthConfigFileTest, ASaveReplacesTheWholeFileAndDropsUnknownKeys) {
  // This record has no selected_space_ids and has an unknown nested key, both of which the reader
  // accepts.
  write_raw(R"({"server_url":"u","bearer_token":"t","username":"a","user_email":"e","device_id":"i",
               "device_name":"d","sync_root":"/s","extra":{"x":[1]},"grpc_url":null})");
  const auto loaded = load_auth_config(fs_, file());
  ASSERT_TRUE(loaded && loaded->has_value());
  AuthConfig config = **loaded;
  EXPECT_TRUE(config.selected_space_ids.empty());
  config.selected_space_ids = {"s1"};
  ASSERT_TRUE(save_auth_config(fs_, file(), config));
  const std::string text = text_of(file());
  EXPECT_THAT(text, Not(HasSubstr("extra")));
  EXPECT_THAT(text, HasSubstr("\"selected_space_ids\": [\n    \"s1\"\n  ],"));
  // The temporary file of the replacement is gone.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(data()), {}), 1);
}

TEST_F(AuthConfigFileTest, LoadErrorsSayWhatFailedWithTheReadersCause) {
  struct Case {
    std::string text;
    std::string cause;
  };
  // Each cause is the JSON reader's message, passed through unchanged under the parse message.
  const Case cases[] = {
      {"", "EOF while parsing a value at line 1 column 0"},
      {"null", "invalid type: null, expected struct AuthConfig at line 1 column 4"},
      {R"({"server_url":"u","bearer_token":"t","user_email":"e","device_id":"i","device_name":"d","sync_root":"/s"})",
       "missing field `username` at line 1 column 105"},
      {R"({"server_url":"u","server_url":"v"})", "duplicate field `server_url` at line 1 column 30"},
      {R"({"server_url":"u","bearer_token":"t","username":"a","user_email":"e","device_id":"i","device_name":"d","sync_root":"/s"} {})",
       "trailing characters at line 1 column 122"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    write_raw(c.text);
    const auto loaded = load_auth_config(fs_, file());
    ASSERT_FALSE(loaded);
    EXPECT_EQ(loaded.error().message(), "failed to parse auth config — please sign in again");
    ASSERT_NE(loaded.error().cause(), nullptr);
    EXPECT_EQ(loaded.error().cause()->message(), c.cause);
  }

  std::filesystem::remove(file());
  // Once a folder takes the file's place, its metadata can still be read, so load goes on to read
  // it. The read then fails, which gives an error rather than signed out.
  std::filesystem::create_directories(file());
  const auto unreadable = load_auth_config(fs_, file());
  ASSERT_FALSE(unreadable);
  EXPECT_EQ(unreadable.error().message(), "failed to read auth config at " + file().string());
  EXPECT_THAT(chain(unreadable.error()), HasSubstr("Is a directory"));
  // None of the failed loads wrote a log line.
  EXPECT_THAT(capture_.lines(), IsEmpty());
}

TEST_F(AuthConfigFileTest, SaveFailuresLeaveTheFileAsItWas) {
  ASSERT_TRUE(save_auth_config(fs_, file(), config_to_save()));
  const std::string before = text_of(file());

  AuthConfig bad = config_to_save();
  // The 0xFF byte is not UTF-8, so encoding fails before any write and the earlier text stays as
  // it was.
  bad.sync_root = "/home/ann/\xFF";
  const auto encoded = save_auth_config(fs_, file(), bad);
  ASSERT_FALSE(encoded);
  EXPECT_EQ(chain(encoded.error()), "path contains invalid UTF-8 characters");
  EXPECT_EQ(text_of(file()), before);

  // A folder where the file should be: the replacement cannot land.
  const auto blocked_file = dir_.file("blocked") / "auth.json";
  // The folder where the file should be makes the atomic replacement fail, which gives the write
  // message.
  std::filesystem::create_directories(blocked_file);
  const auto written = save_auth_config(fs_, blocked_file, config_to_save());
  ASSERT_FALSE(written);
  EXPECT_EQ(written.error().message(), "failed to write auth config to " + blocked_file.string());

  // A file where the folder should be.
  ASSERT_TRUE(base::write_file_atomically(base::posix_file_system(), dir_.file("plain"), "x"));
  // "plain" is a file, so creating "plain/data" fails. The whole chain is the folder's message
  // alone, because no write was attempted.
  const auto no_folder = save_auth_config(fs_, dir_.file("plain") / "data" / "auth.json", config_to_save());
  ASSERT_FALSE(no_folder);
  EXPECT_EQ(chain(no_folder.error()),
            "failed to create folder " + (dir_.file("plain") / "data").string() + ": Not a directory");
}

TEST_F(AuthConfigFileTest, ClearDeletesTheFileAndReportsWhatStopsIt) {
  ASSERT_TRUE(save_auth_config(fs_, file(), config_to_save()));
  ASSERT_TRUE(clear_auth_config(fs_, file()));
  EXPECT_FALSE(std::filesystem::exists(file()));
  // A second clear with no file left still succeeds.
  ASSERT_TRUE(clear_auth_config(fs_, file()));

  std::filesystem::create_directories(file());
  const auto cleared = clear_auth_config(fs_, file());
  ASSERT_FALSE(cleared);
  // A folder's metadata can be read, so remove_file is tried. The chain is only the operating
  // system's text, because root_cause drops any wrapper.
  EXPECT_EQ(chain(cleared.error()), "Is a directory");
}

TEST_F(AuthConfigFileTest, AFolderNameThatIsNotUtf8WorksAndShowsAsReplacementCharacters) {
  // A folder name that is not UTF-8 still works for save and load. Only the message text replaces
  // the bad byte, shown below as the three UTF-8 bytes of U+FFFD.
  const auto folder = dir_.file("data-\xFF");
  ASSERT_TRUE(save_auth_config(fs_, folder / "auth.json", config_to_save()));
  const auto loaded = load_auth_config(fs_, folder / "auth.json");
  ASSERT_TRUE(loaded && loaded->has_value());
  EXPECT_EQ(**loaded, config_to_save());

  ASSERT_TRUE(std::filesystem::remove(folder / "auth.json"));
  std::filesystem::create_directories(folder / "auth.json");
  const auto unreadable = load_auth_config(fs_, folder / "auth.json");
  ASSERT_FALSE(unreadable);
  EXPECT_EQ(unreadable.error().message(),
            "failed to read auth config at " + dir_.file("data-\xEF\xBF\xBD").string() + "/auth.json");
}

TEST_F(AuthConfigFileTest, TheTokenIsNeverLogged) {
  ASSERT_TRUE(save_auth_config(fs_, file(), config_to_save()));
  ASSERT_TRUE(load_auth_config(fs_, file()));
  // Covers the Info line from save and the Debug line from load.
  for (const LogLine& line : capture_.lines()) EXPECT_THAT(line.message, Not(HasSubstr("secret-token")));
}

// A crash at any moment of a save leaves the old account or the new one:
// never a torn file that would sign the user out.
TEST_F(AuthConfigFileTest, ACrashDuringASaveKeepsTheOldOrTheNewAccount) {
  AuthConfig renamed = config_to_save();
  renamed.sync_root = "/home/ann/Elsewhere";
  renamed.selected_space_ids = {"space-1", "space-2"};
  // As used here, the first callback rebuilds the data folder with the old record. The second runs
  // the renamed save through the faulty file system and reports whether it claimed success. The
  // third loads through the real file system.
  testkit::crash_at_each_call(
      fs_,
      [&] {
        std::filesystem::remove_all(data());
        ASSERT_TRUE(save_auth_config(fs_, file(), config_to_save()));
      },
      [&](base::FileSystem& faulty) { return save_auth_config(faulty, file(), renamed).has_value(); },
      [&](bool written) {
        const auto loaded = load_auth_config(fs_, file());
        // The message reads "no file" when the load succeeded but found nothing.
        ASSERT_TRUE(loaded && loaded->has_value()) << (loaded ? "no file" : chain(loaded.error()));
        if (written) {
          EXPECT_EQ(**loaded, renamed);
        } else {
          // A save that did not report success may or may not have landed, so either record is
          // accepted, but never none and never a parse error.
          EXPECT_TRUE(**loaded == config_to_save() || **loaded == renamed);
        }
      });
}

}  // namespace
}  // namespace quenzil::app
