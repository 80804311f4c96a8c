/*
 * Checks the path rules of paths.h: which data and sync folders the environment gives, the fixed
 * files joined onto the data folder, how a start-up folder is made absolute, how a sync folder is
 * shown relative to home, and that ensure_private_dir leaves folders at mode 0700. Most tests
 * build a UserDirs by hand, so the process environment does not matter to them. One test sets
 * XDG_DATA_HOME and HOME through ScopedEnv to exercise the default arguments that call
 * from_environment.
 */
#include "app/src/paths/paths.h"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "testing/fs/fault_injecting_file_system.h"
#include "testing/scoped_env.h"
#include "testing/temp_dir.h"

namespace quenzil::app {
namespace {

namespace fs = std::filesystem;

// Only the permission bits are compared, because st_mode also carries the file type bits. A failed
// stat records a test failure, and the zeroed struct then gives 0.
mode_t mode_of(const fs::path& path) {
  struct stat info {};
  EXPECT_EQ(::stat(path.c_str(), &info), 0) << path;
  return info.st_mode & 0777;
}

TEST(Paths, TheDataFolderFollowsXdgDataHomeThenHome) {
  struct Case { const char* xdg; const char* home; const char* data; const char* sync; };
  // Each row checks one fallback step. An absolute XDG_DATA_HOME wins; an empty or relative one
  // falls back to HOME. With no HOME, the sync folder becomes ./Quenzil, and so does the data
  // folder when there is no XDG_DATA_HOME either. The sync folder never looks at XDG_DATA_HOME.
  const Case cases[] = {
      {"/xdg", "/home/ann", "/xdg/Quenzil", "/home/ann/Quenzil"},
      {"", "/home/ann", "/home/ann/.local/share/Quenzil", "/home/ann/Quenzil"},
      {"relative/xdg", "/home/ann", "/home/ann/.local/share/Quenzil", "/home/ann/Quenzil"},
      {"/xdg", "", "/xdg/Quenzil", "./Quenzil"},
      {"", "", "./Quenzil", "./Quenzil"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.xdg) + " | " + c.home);
    const UserDirs dirs{.xdg_data_home = c.xdg, .home = c.home};
    EXPECT_EQ(app_data_dir(dirs), fs::path(c.data));
    EXPECT_EQ(default_sync_folder(dirs), fs::path(c.sync));
  }
}

TEST(Paths, TheFixedFilesLieInTheDataFolder) {
  const UserDirs dirs{.xdg_data_home = "", .home = "/home/ann"};
  const fs::path data = app_data_dir(dirs);
  EXPECT_EQ(auth_config_path(data), fs::path("/home/ann/.local/share/Quenzil/auth.json"));
  EXPECT_EQ(settings_path(data), fs::path("/home/ann/.local/share/Quenzil/settings.json"));
  EXPECT_EQ(log_file_path(data), fs::path("/home/ann/.local/share/Quenzil/logs/quenzil.log"));
}

TEST(Paths, TheEnvironmentIsReadWhenNoFoldersAreGiven) {
  // The variables hold for this test only. default_sync_folder and display_path are called without
  // a UserDirs, so their default argument reads them.
  testkit::ScopedEnv xdg("XDG_DATA_HOME", "/srv/data");
  testkit::ScopedEnv home("HOME", "/home/bo");
  EXPECT_EQ(app_data_dir(UserDirs::from_environment()), fs::path("/srv/data/Quenzil"));
  EXPECT_EQ(default_sync_folder(), fs::path("/home/bo/Quenzil"));
  EXPECT_EQ(display_path("/home/bo/Quenzil"), "~/Quenzil");
}

// A relative folder is taken against the working folder once, at start-up:
// what the process later writes never moves with it.
TEST(ResolveDataDir, TheGivenFolderOrTheUsersOwnBecomesAbsolute) {
  // The working folder is taken before the cases are built, so the expected paths use the same
  // folder that resolve_data_dir sees.
  const fs::path here = fs::current_path();
  const UserDirs dirs{.xdg_data_home = "", .home = "/home/ann"};
  struct Case { std::optional<fs::path> given; UserDirs dirs; fs::path want; };
  // A trailing slash is dropped: rel/q/ gives the same path as rel/q. With no given folder and an
  // empty environment, the relative ./Quenzil is joined onto the working folder as it stands, and
  // its "." component is kept.
  const Case cases[] = {
      {fs::path("/srv/q"), dirs, "/srv/q"},
      {fs::path("rel/q"), dirs, here / "rel" / "q"},
      {fs::path("rel/q/"), dirs, here / "rel" / "q"},
      {std::nullopt, dirs, "/home/ann/.local/share/Quenzil"},
      {std::nullopt, UserDirs{}, here / "." / "Quenzil"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.given.value_or("<none>").string());
    EXPECT_EQ(resolve_data_dir(c.given, c.dirs).value(), c.want);
  }
}

TEST(DisplayPath, ShowsFoldersUnderHomeFromTilde) {
  struct Case { const char* home; const char* root; const char* shown; };
  // A sync folder counts as under home only by whole components and exact letter case, so
  // /home/annex and /home/Ann are shown unchanged. A trailing slash on either side is ignored, and
  // an empty home has nothing under it. The byte \xFF, which is not UTF-8, comes out as the three
  // bytes of U+FFFD.
  const Case cases[] = {
      {"/home/ann", "/home/ann/Quenzil", "~/Quenzil"},
      {"/home/ann", "/home/ann/Documents/Sync", "~/Documents/Sync"},
      {"/home/ann/", "/home/ann/Documents/Sync/", "~/Documents/Sync"},
      {"/home/ann", "/home/ann", "~/"},
      {"/home/ann", "/srv/Sync", "/srv/Sync"},
      {"/home/ann", "/home/annex/Sync", "/home/annex/Sync"},  // whole components only
      {"/home/ann", "/home/Ann/Quenzil", "/home/Ann/Quenzil"},  // letter case counts
      {"/home/ann", "/home/ann/caf\xFF", "~/caf\xEF\xBF\xBD"},
      {"", "/srv/Sync", "/srv/Sync"},  // no home folder: nothing is under it
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.home) + " | " + c.root);
    EXPECT_EQ(display_path(c.root, UserDirs{.xdg_data_home = "", .home = c.home}), c.shown);
  }
}

TEST(EnsurePrivateDir, CreatesMissingFoldersForTheUserAlone) {
  testkit::TempDir dir;
  // The parent "share" is missing too, so this checks that created parents get 0700 as well as the
  // last folder. The second call checks that a folder already there is not an error.
  const fs::path data = dir.file("share") / "Quenzil";
  ASSERT_TRUE(ensure_private_dir(base::posix_file_system(), data));
  EXPECT_EQ(mode_of(dir.file("share")), 0700u);
  EXPECT_EQ(mode_of(data), 0700u);
  ASSERT_TRUE(ensure_private_dir(base::posix_file_system(), data));  // already there: fine
}

TEST(EnsurePrivateDir, ClosesAnExistingFolderToOthers) {
  testkit::TempDir dir;
  const fs::path data = dir.file("Quenzil");
  fs::create_directory(data);
  // The folder starts open to group and others, so passing requires ensure_private_dir to narrow
  // an existing folder rather than leave it as found.
  fs::permissions(data, fs::perms(0755));
  ASSERT_TRUE(ensure_private_dir(base::posix_file_system(), data));
  EXPECT_EQ(mode_of(data), 0700u);
}

// Files written into a new data folder must not vanish with it after a power loss.
TEST(EnsurePrivateDir, ANewFolderOutlivesACrash) {
  testkit::TempDir dir;
  // The fault-injecting file system wraps the real one, and simulate_crash stands for the power
  // loss. The folder must still exist afterwards.
  testkit::FaultInjectingFileSystem faulty(base::posix_file_system());
  const fs::path data = dir.file("share") / "Quenzil";
  ASSERT_TRUE(ensure_private_dir(faulty, data));
  faulty.simulate_crash();
  EXPECT_TRUE(fs::is_directory(data));
}

TEST(EnsurePrivateDir, RefusesAFileInTheWay) {
  testkit::TempDir dir;
  // A regular file at the target makes creation fail with the system's reason in the message. A
  // path below that file fails as well.
  std::ofstream(dir.file("Quenzil")) << "x";
  const auto made = ensure_private_dir(base::posix_file_system(), dir.file("Quenzil"));
  ASSERT_FALSE(made);
  EXPECT_EQ(made.error().message(),
            "failed to create folder " + dir.file("Quenzil").string() + ": Not a directory");
  EXPECT_FALSE(ensure_private_dir(base::posix_file_system(), dir.file("Quenzil") / "below"));
}

}  // namespace
}  // namespace quenzil::app
