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

TEST_F(FilesTest, ANamedTemporaryFileIsReplacedByTheNextWrite) {
  const fs::path path = dir_ / "report.docx";
  const fs::path temp = dir_ / ".report.docx.qztmp";
  ASSERT_TRUE(write_file_atomically(temp, "left over by a crash"));
  ASSERT_TRUE(write_file_atomically(path, "new", AtomicWriteOptions{temp}));
  EXPECT_EQ(read_whole_file(path), "new");
  EXPECT_FALSE(fs::exists(temp));
}

TEST_F(FilesTest, AFailedRenameNamesBothPathsAndKeepsANamedTemporaryFile) {
  // A folder in the target's place cannot be replaced by a file.
  const fs::path path = dir_ / "busy";
  fs::create_directories(path / "inside");
  const fs::path temp = dir_ / ".busy.qztmp";
  auto written = write_file_atomically(path, "bytes", AtomicWriteOptions{temp});
  ASSERT_FALSE(written);
  EXPECT_EQ(written.error().message(), "failed to rename " + temp.string() + " → " + path.string());
  ASSERT_NE(written.error().cause(), nullptr);
  EXPECT_EQ(read_whole_file(temp), "bytes");

  // A unique temporary file is removed again.
  ASSERT_FALSE(write_file_atomically(path, "bytes"));
  EXPECT_EQ(std::distance(fs::directory_iterator(dir_), fs::directory_iterator()), 2);
}

TEST_F(FilesTest, AFailedTemporaryWriteSaysSo) {
  const fs::path temp = dir_ / "no-such-folder" / ".f.qztmp";
  auto written = write_file_atomically(dir_ / "f", "x", AtomicWriteOptions{temp});
  ASSERT_FALSE(written);
  EXPECT_EQ(written.error().message(), "failed to write tmp file " + temp.string());
  EXPECT_EQ(format_error_chain(written.error()),
            "failed to write tmp file " + temp.string() + ": No such file or directory");
}

}  // namespace
}  // namespace quenzil::base
