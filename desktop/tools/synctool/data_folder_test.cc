// Runs the built quenzil-synctool against the standalone test server to check
// what it does with its data folder: --data-dir names the whole folder,
// relative or not, and the folder is the user's alone whoever made it.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/file_lock.h"
#include "base/files.h"
#include "seeded_server.h"
#include "sync-client/src/store/sync_store.h"
#include "testing/child_process.h"
#include "testing/scoped_env.h"
#include "testing/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using quenzil::testkit::ProcessResult;
using ::testing::HasSubstr;

constexpr const char* kDataFolderSeed = R"({
  "spaces": [{"name": "Team", "id": "space-team"}],
  "files": [{"path": "Team/notes.md", "content": "# notes", "id": "notes"}],
  "selected_spaces": ["space-team"]
})";

uint32_t mode_of(const fs::path& path) {
  struct stat info {};
  EXPECT_EQ(::stat(path.c_str(), &info), 0) << path;
  return info.st_mode & 07777;
}

// Runs the rest of a test in another working folder.
class WorkingFolder {
 public:
  explicit WorkingFolder(const fs::path& folder) : old_(fs::current_path()) { fs::current_path(folder); }
  ~WorkingFolder() { fs::current_path(old_); }
  WorkingFolder(const WorkingFolder&) = delete;
  WorkingFolder& operator=(const WorkingFolder&) = delete;

 private:
  fs::path old_;
};

class DataFolderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(quenzil::base::write_file_atomically(quenzil::base::posix_file_system(), dir_.file("seed.json"),
                                                     kDataFolderSeed));
    server_ = std::make_unique<SeededServer>(dir_.file("seed.json"));
    ASSERT_FALSE(server_->url().empty());
    fs::create_directories(dir_.file("home"));
  }

  ProcessResult tool(const std::vector<std::string>& args) {
    return quenzil::testkit::run_process(QUENZIL_SYNCTOOL_PATH, args);
  }
  ProcessResult ondemand(const std::string& root, const std::string& data_dir, const std::string& script) {
    EXPECT_TRUE(quenzil::base::write_file_atomically(quenzil::base::posix_file_system(), dir_.file("script.txt"),
                                                     script));
    return tool({"ondemand", "--url", server_->url(), "--token", "secret", "--root", root, "--data-dir", data_dir,
                 "--script", dir_.file("script.txt").string(), "--mode", "mirror"});
  }

  quenzil::testkit::TempDir dir_;
  // Whatever reaches the user's own data folder lands here, for the test to see.
  quenzil::testkit::ScopedEnv home_{"HOME", dir_.file("home").string()};
  quenzil::testkit::ScopedEnv xdg_{"XDG_DATA_HOME", std::nullopt};
  std::unique_ptr<SeededServer> server_;
};

// A relative --data-dir is the folder it names from where the tool started:
// the state database and the manifest lie in it, side by side, and nothing
// goes to (or is read from) the user's own data folder.
TEST_F(DataFolderTest, ARelativeDataDirHoldsTheWholeDataFolder) {
  const WorkingFolder here(dir_.path());
  const ProcessResult run = ondemand("root", "data", "hydrate Team/notes.md\n");
  ASSERT_EQ(run.exit_code, 0) << run.err;
  EXPECT_THAT(quenzil::base::read_whole_file(quenzil::base::posix_file_system(), dir_.file("data") / "sync_manifest.json")
                  .value_or(""),
              HasSubstr("\"Team/notes.md\""));
  EXPECT_TRUE(fs::is_regular_file(dir_.file("data") / "sync_state.db"));
  EXPECT_TRUE(fs::is_directory(dir_.file("data") / "outside"));
  EXPECT_FALSE(fs::exists(dir_.file("data") / "Quenzil"));
  EXPECT_FALSE(fs::exists(dir_.file("home") / ".local"));
}

// The data folder and the file service's helper folder in it are closed to
// other users, also when the run is refused at once (another process holds
// the folder) and when the folders were made by someone else with the usual
// modes.
TEST_F(DataFolderTest, TheDataFolderIsTheUsersAloneWhoeverMadeIt) {
  const fs::path data = dir_.file("data");
  fs::create_directories(data / "outside");
  fs::permissions(data, fs::perms(0755));
  fs::permissions(data / "outside", fs::perms(0755));
  {
    auto held = quenzil::base::FileLock::try_acquire(quenzil::store::store_lock_path(data / "sync_state.db"));
    ASSERT_TRUE(held && held->has_value());
    const ProcessResult refused = ondemand(dir_.file("root").string(), data.string(), "list\n");
    EXPECT_EQ(refused.exit_code, 1);
    EXPECT_THAT(refused.err, HasSubstr("is in use by another process"));
  }
  EXPECT_EQ(mode_of(data), 0700u);
  EXPECT_EQ(mode_of(data / "outside"), 0700u);

  fs::permissions(data, fs::perms(0755));
  const ProcessResult pulled =
      tool({"pull", "--data-dir", data.string(), "--url", server_->url(), "--token", "secret"});
  ASSERT_EQ(pulled.exit_code, 0) << pulled.err;
  EXPECT_EQ(mode_of(data), 0700u);

  const ProcessResult fresh =
      tool({"pull", "--data-dir", dir_.file("new/data").string(), "--url", server_->url(), "--token", "secret"});
  ASSERT_EQ(fresh.exit_code, 0) << fresh.err;
  EXPECT_EQ(mode_of(dir_.file("new/data")), 0700u);
}

}  // namespace
