#include "app/src/daemon/sent_folder_deletes.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/files.h"
#include "testing/temp_dir.h"

namespace quenzil::app {
namespace {

namespace fs = std::filesystem;

class SentFolderDeletesTest : public ::testing::Test {
 protected:
  base::FileSystem& fs_ = base::posix_file_system();
  quenzil::testkit::TempDir dir_;
  const fs::path data_ = dir_.file("data");
};

// Paths of any text come back as they went; saving none leaves no file.
TEST_F(SentFolderDeletesTest, LoadsWhatWasSavedAndNoneLeavesNoFile) {
  EXPECT_TRUE(load_sent_folder_deletes(fs_, data_).empty());
  const std::vector<SentFolderDelete> deletes = {{"i1", "Team/Docs/Sub"},
                                                 {"i2", "Team/a \"quoted\"\\ name\nwith a line break/é"}};
  ASSERT_TRUE(save_sent_folder_deletes(fs_, data_, deletes));
  EXPECT_EQ(load_sent_folder_deletes(fs_, data_), deletes);

  ASSERT_TRUE(save_sent_folder_deletes(fs_, data_, {}));
  EXPECT_FALSE(fs::exists(sent_folder_deletes_path(data_)));
  EXPECT_TRUE(load_sent_folder_deletes(fs_, data_).empty());
  EXPECT_TRUE(save_sent_folder_deletes(fs_, data_, {}));
}

// A file that is not a list of item ids and paths reads as none.
TEST_F(SentFolderDeletesTest, ADamagedFileReadsAsNone) {
  for (const std::string text : {"[\"i1\"]", "[\"i1\", \"Team/Sub\"", "{}", "[\"i1\", \"Team/Sub\"] x", ""}) {
    ASSERT_TRUE(save_sent_folder_deletes(fs_, data_, std::vector<SentFolderDelete>{{"i0", "Team/Sub"}}));
    ASSERT_TRUE(base::write_file_atomically(fs_, sent_folder_deletes_path(data_), text));
    EXPECT_TRUE(load_sent_folder_deletes(fs_, data_).empty()) << text;
  }
}

}  // namespace
}  // namespace quenzil::app
