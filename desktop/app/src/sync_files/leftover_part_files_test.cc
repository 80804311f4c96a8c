#include "app/src/sync_files/leftover_part_files.h"

#include <sys/xattr.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <string>
#include <vector>

#include "app/src/sync_files/part_file_mark.h"
#include "app/src/sync_files/sync_root_write.h"
#include "base/files.h"
#include "base/log/log_capture.h"
#include "testing/fs/fault_injecting_file_system.h"
#include "testing/temp_dir.h"

namespace quenzil::app {
namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAre;

constexpr char kLogTarget[] = "quenzil_tauri_lib::local_files";

void put_part_file(const fs::path& path, const std::string& bytes, const std::string& mark = "") {
  ASSERT_TRUE(base::write_file_atomically(base::posix_file_system(), path, bytes));
  if (!mark.empty()) {
    ASSERT_EQ(::setxattr(path.c_str(), kPartFileMarkAttribute, mark.data(), mark.size(), 0), 0);
  }
}

std::vector<std::string> files_under(const fs::path& root) {
  std::vector<std::string> left;
  for (const auto& entry : fs::recursive_directory_iterator(root)) {
    if (entry.is_regular_file()) left.push_back(fs::relative(entry.path(), root).string());
  }
  std::ranges::sort(left);
  return left;
}

// An interrupted download leaves its part file behind; the next start clears
// every one of them, and nothing that is not one.
TEST(LeftoverPartFiles, OnlyTheClientsOwnAreRemoved) {
  testkit::TempDir dir;
  const fs::path root = dir.file("root");
  fs::create_directories(root / "Docs/Deep");
  fs::create_directories(dir.file("outside"));
  put_part_file(root / "a.qzpart", "half of a", "a.txt");                        // the first name
  put_part_file(root / "Docs/b.qzpart", "a user's file under the name");         // unmarked
  put_part_file(root / "Docs/b.0badf00d.qzpart", "half of b", "b.txt");          // a unique name
  put_part_file(root / "Docs/Deep/data.5e5e5e5e.qzpart", "half", "data.qzpart");  // a target named like a part file
  put_part_file(dir.file("outside/c.qzpart"), "half of c", "c.txt");
  fs::create_directory_symlink(dir.file("outside"), root / "link");    // never followed
  put_part_file(root / "kept.qzpart", "renamed by its user", "d.txt");           // the name no longer fits the mark
  put_part_file(root / "x.1234.qzpart", "not eight digits", "x.txt");
  put_part_file(root / "e.qzpart", "a finished download", "e.qzpart");           // the mark could not be taken off
  put_part_file(root / "a.txt", "the document itself", "a.txt");
  // A mirror download's temporary file, by its own name and by a long
  // name's hashed one; not one that is unmarked or whose mark names
  // another target.
  const std::string long_name = std::string(250, 'n') + ".txt";
  put_part_file(root / "Docs/.f.txt.qztmp", "half of f", "f.txt");
  put_part_file(sync_root_temp_path(root / "Docs" / long_name), "half of a long one", long_name);
  put_part_file(root / "Docs/.g.txt.qztmp", "an editor's own temporary file");
  put_part_file(root / ".h.txt.qztmp", "marked for another name", "i.txt");

  base::FileSystem& files = base::posix_file_system();
  EXPECT_EQ(remove_leftover_part_files(files, root), 5u);

  EXPECT_EQ(files_under(root), (std::vector<std::string>{".h.txt.qztmp", "Docs/.g.txt.qztmp", "Docs/b.qzpart", "a.txt",
                                                         "e.qzpart", "kept.qzpart", "x.1234.qzpart"}));
  EXPECT_TRUE(fs::exists(dir.file("outside/c.qzpart")));
  EXPECT_EQ(remove_leftover_part_files(files, root), 0u);
  EXPECT_EQ(remove_leftover_part_files(files, dir.file("missing")), 0u);
}

// A folder that cannot be read and a part file that cannot be removed are
// told in the log and passed over; the sweep clears the rest.
TEST(LeftoverPartFiles, AFailingListingOrRemovalIsLoggedAndTheSweepGoesOn) {
  testkit::TempDir dir;
  const fs::path root = dir.file("root");
  fs::create_directories(root / "A");
  fs::create_directories(root / "B");
  put_part_file(root / "A/a.qzpart", "half of a", "a.txt");
  put_part_file(root / "B/b.qzpart", "half of b", "b.txt");
  put_part_file(root / "B/c.qzpart", "half of c", "c.txt");
  put_part_file(root / "d.qzpart", "half of d", "d.txt");

  testkit::FaultInjectingFileSystem faulty(base::posix_file_system());
  faulty.fail_call(testkit::FsCall::kList, 2, EIO);    // the listing of A
  faulty.fail_call(testkit::FsCall::kRemove, 1, EACCES);  // B/b.qzpart
  log::LogCapture capture;
  EXPECT_EQ(remove_leftover_part_files(faulty, root), 2u);

  EXPECT_EQ(files_under(root), (std::vector<std::string>{"A/a.qzpart", "B/b.qzpart"}));
  EXPECT_THAT(capture.messages(kLogTarget),
              ElementsAre("could not look for leftover part files in " + (root / "A").string() +
                              ": Input/output error",
                          "could not remove leftover part file " + (root / "B/b.qzpart").string() +
                              ": Permission denied",
                          "removed 2 leftover part file(s) of interrupted downloads under " + root.string()));
  // Once the faults are gone the next start clears what was left.
  EXPECT_EQ(remove_leftover_part_files(faulty, root), 2u);
  EXPECT_EQ(files_under(root), std::vector<std::string>{});
}

}  // namespace
}  // namespace quenzil::app
