#include "base/files.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <string>

namespace quenzil::base {
namespace {

namespace fs = std::filesystem;

class FilesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "quenzil-files-XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    dir_ = pattern;
  }
  void TearDown() override { fs::remove_all(dir_); }
  fs::path dir_;
};

TEST_F(FilesTest, WriteReplacesTheWholeFileAndLeavesNoTemporaryBehind) {
  const fs::path path = dir_ / "state.json";
  ASSERT_TRUE(write_file_atomically(path, "a much longer first content"));
  ASSERT_TRUE(write_file_atomically(path, "short"));
  auto read = read_whole_file(path);
  ASSERT_TRUE(read) << read.error().message();
  EXPECT_EQ(*read, "short");
  EXPECT_EQ(std::distance(fs::directory_iterator(dir_), fs::directory_iterator()), 1);
  struct stat st {};
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST_F(FilesTest, EmptyAndBinaryContentRoundTrip) {
  const fs::path path = dir_ / "bytes";
  const std::string binary("\0\xff\n\0", 4);
  for (const std::string& content : {std::string(), binary, std::string(200000, 'x')}) {
    SCOPED_TRACE(content.size());
    ASSERT_TRUE(write_file_atomically(path, content));
    auto read = read_whole_file(path);
    ASSERT_TRUE(read);
    EXPECT_EQ(*read, content);
  }
}

TEST_F(FilesTest, ErrorsNameThePath) {
  const fs::path missing_dir = dir_ / "no-such-folder" / "f.json";
  auto written = write_file_atomically(missing_dir, "x");
  ASSERT_FALSE(written);
  EXPECT_NE(written.error().message().find(missing_dir.string()), std::string::npos);
  auto read = read_whole_file(dir_ / "absent");
  ASSERT_FALSE(read);
  EXPECT_NE(read.error().message().find("absent"), std::string::npos);
}

}  // namespace
}  // namespace quenzil::base
