/*
 * Tests FileSystem::walk on a real folder tree that holds files, nested folders, a folder link
 * pointing outside the tree and a FIFO. One test also runs it through a file system that fails a
 * chosen listing. SetUp builds the tree. The everything helper records each entry met as its
 * relative path and type number, and enters every folder. The expected orders are depth-first,
 * with the entries of each folder in name order.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cerrno>
#include <fstream>
#include <string>
#include <vector>

#include "base/file_system.h"
#include "testing/fs/fault_injecting_file_system.h"
#include "testing/temp_dir.h"

namespace quenzil::base {
namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAre;

class FileSystemWalkTest : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = dir_.file("root");
    fs::create_directories(root_ / "b/deep");
    fs::create_directories(root_ / "c");
    fs::create_directories(dir_.file("outside"));
    put(root_ / "a.txt");
    put(root_ / "b/deep/x.txt");
    put(root_ / "b/y.txt");
    put(root_ / "c/z.txt");
    put(dir_.file("outside/secret.txt"));
    // The link's target holds secret.txt, and no expected list contains it: the link's entry has
    // the link type, so the walk never enters it.
    fs::create_directory_symlink(dir_.file("outside"), root_ / "b/link");
    ASSERT_EQ(::mkfifo((root_ / "fifo").c_str(), 0600), 0);
  }

  static void put(const fs::path& path) { std::ofstream(path) << "x"; }

  // "relative type" for each entry met, entering every folder.
  std::vector<std::string> everything(FileSystem& fs, const fs::path& folder, Links links,
                                      std::vector<std::string>* unlisted = nullptr) {
    std::vector<std::string> met;
    fs.walk(
        folder, links,
        [&](const WalkEntry& entry) {
          // The path a visitor sees is always the walked folder joined with the relative path,
          // even when the walked folder is itself a link.
          EXPECT_EQ(entry.path, folder / entry.relative);
          met.push_back(entry.relative.string() + " " + std::to_string(static_cast<int>(entry.type)));
          return WalkStep::kEnter;
        },
        [&](const fs::path& path, const Error& error) {
          if (unlisted != nullptr) unlisted->push_back(path.string() + ": " + format_error_chain(error));
        });
    return met;
  }

  testkit::TempDir dir_;
  fs::path root_;
};

// Types as numbers: 0 file, 1 folder, 2 link, 3 other.
TEST_F(FileSystemWalkTest, VisitsDepthFirstInNameOrderAndNeverEntersALink) {
  EXPECT_THAT(everything(posix_file_system(), root_, Links::kRefuse),
              ElementsAre("a.txt 0", "b 1", "b/deep 1", "b/deep/x.txt 0", "b/link 2", "b/y.txt 0", "c 1",
                          "c/z.txt 0", "fifo 3"));
}

TEST_F(FileSystemWalkTest, TheWalkedFolderItselfIsFollowedOnlyWhenAsked) {
  // With kFollow the link given as the folder is listed as its target. With kRefuse listing it
  // fails, so nothing is met and the failure is reported once.
  fs::create_directory_symlink(root_ / "c", dir_.file("to_c"));
  EXPECT_THAT(everything(posix_file_system(), dir_.file("to_c"), Links::kFollow), ElementsAre("z.txt 0"));
  std::vector<std::string> unlisted;
  EXPECT_THAT(everything(posix_file_system(), dir_.file("to_c"), Links::kRefuse, &unlisted), ElementsAre());
  EXPECT_EQ(unlisted.size(), 1u);
  unlisted.clear();
  EXPECT_THAT(everything(posix_file_system(), dir_.file("missing"), Links::kFollow, &unlisted), ElementsAre());
  EXPECT_THAT(unlisted, ElementsAre(dir_.file("missing").string() + ": failed to list " +
                                    dir_.file("missing").string() + ": No such file or directory"));
}

TEST_F(FileSystemWalkTest, EntersOnlyWhatTheVisitorAsksAndStopsWhenTold) {
  std::vector<std::string> met;
  posix_file_system().walk(root_, Links::kRefuse, [&](const WalkEntry& entry) {
    met.push_back(entry.relative.string());
    if (entry.relative == "c/z.txt") return WalkStep::kStop;
    // Returning kNext for "b" skips b's children. The entry that returns kStop is still recorded,
    // and fifo, which would come after c/z.txt, is never visited.
    return entry.relative == "b" ? WalkStep::kNext : WalkStep::kEnter;
  });
  EXPECT_THAT(met, ElementsAre("a.txt", "b", "c", "c/z.txt"));
}

// A folder that cannot be listed is told and passed over; the rest is walked.
TEST_F(FileSystemWalkTest, AFolderThatCannotBeListedIsToldAndTheWalkGoesOn) {
  testkit::FaultInjectingFileSystem faulty(posix_file_system());
  // List call 1 is root itself, so call 2 is "b". "b 1" is still met, because the visitor sees an
  // entry before its folder is listed.
  faulty.fail_call(testkit::FsCall::kList, 2, EIO);  // "b", the first folder entered
  std::vector<std::string> unlisted;
  EXPECT_THAT(everything(faulty, root_, Links::kRefuse, &unlisted),
              ElementsAre("a.txt 0", "b 1", "c 1", "c/z.txt 0", "fifo 3"));
  EXPECT_THAT(unlisted, ElementsAre((root_ / "b").string() + ": failed to list " + (root_ / "b").string() +
                                    ": Input/output error"));
}

}  // namespace
}  // namespace quenzil::base
