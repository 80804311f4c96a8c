/*
 * Tests LocalContent against real files in a temporary folder, through the POSIX file system. It
 * covers digest at sizes around the piece boundary, read_at at several offsets, a path in the
 * service's "\" form, and the exact error text for a missing file, a folder, a FIFO and a symlink.
 */
#include "app/src/ondemand/local_content.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>

#include "base/sha256.h"
#include "testing/temp_dir.h"

namespace quenzil::app {
namespace {

class LocalContentTest : public ::testing::Test {
 protected:
  // Writes the bytes in binary mode and returns the path as a string, the form read_file_contents
  // takes.
  std::string write(const std::string& name, const std::string& bytes) {
    const std::filesystem::path path = dir_.file(name);
    std::ofstream(path, std::ios::binary) << bytes;
    return path.string();
  }
  quenzil::testkit::TempDir dir_;
};

TEST_F(LocalContentTest, DigestReadsTheWholeFileInPieces) {
  struct Case { std::string name; std::string bytes; };
  // The sizes sit below, at and beyond one piece. That exercises a final short piece, a full piece
  // followed by an empty read, and an empty file whose hash gets no update.
  const Case cases[] = {
      {"empty", ""},
      {"one piece less a byte", std::string(kContentPieceBytes - 1, 'a')},
      {"exactly one piece", std::string(kContentPieceBytes, 'b')},
      {"two pieces and a bit", std::string(2 * kContentPieceBytes + 17, 'c') + "tail"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto content = read_file_contents(base::posix_file_system(), write(c.name, c.bytes));
    ASSERT_TRUE(content) << content.error().message();
    EXPECT_EQ(content->size(), c.bytes.size());
    auto digest = content->digest();
    ASSERT_TRUE(digest);
    // Both the hash and the length must match what was written, so a piece that is missed or read
    // twice fails here.
    EXPECT_EQ(*digest, (ContentDigest{.sha256_hex = base::sha256_hex(c.bytes), .length = c.bytes.size()}));
  }
}

TEST_F(LocalContentTest, ReadAtGivesTheBytesFromAnOffsetAndNothingPastTheEnd) {
  auto content = read_file_contents(base::posix_file_system(), write("f", "0123456789"));
  ASSERT_TRUE(content);
  std::string buffer(4, '\0');
  struct Case { uint64_t offset; std::string want; };
  // With a 4-byte buffer on a 10-byte file: offset 0 fills all 4 bytes, offset 8 gets the last 2,
  // and offsets 10 and 99 get 0 rather than an error.
  const Case cases[] = {{0, "0123"}, {8, "89"}, {10, ""}, {99, ""}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.offset);
    auto got = content->read_at(c.offset, buffer);
    ASSERT_TRUE(got);
    EXPECT_EQ(buffer.substr(0, *got), c.want);
  }
}

TEST_F(LocalContentTest, APathInTheServicesFormNamesTheSameFile) {
  const std::string path = write("f.txt", "bytes");
  std::string service_form = path;
  // Every "/" becomes "\" to mimic the service's form; disk_path must turn it back into the same
  // string.
  std::ranges::replace(service_form, '/', '\\');
  EXPECT_EQ(disk_path(service_form), path);
  EXPECT_EQ(disk_path(path), path);
  auto content = read_file_contents(base::posix_file_system(), service_form);
  ASSERT_TRUE(content) << content.error().message();
  EXPECT_EQ(content->size(), 5u);
}

TEST_F(LocalContentTest, AFileThatCannotBeReadNamesThePathAndTheSystemsText) {
  const std::string missing = dir_.file("gone.txt").string();
  std::filesystem::create_directory(dir_.file("folder"));
  const std::string folder = dir_.file("folder").string();
  // A FIFO with no writer is refused at once: an open that waited for one
  // would hold a pool thread for good.
  const std::string fifo = dir_.file("pipe").string();
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const std::string link = dir_.file("link.txt").string();
  // The link points at a readable file, so the only cause of failure is that links are not
  // followed. The text expected is the system's message for a refused link.
  std::filesystem::create_symlink(write("target.txt", "bytes"), link);
  struct Case { std::string path; std::string want; };
  const Case cases[] = {
      {missing, "read contents " + missing + ": No such file or directory"},
      {folder, "read contents " + folder + ": Is a directory"},
      {fifo, "read contents " + fifo + ": not a regular file"},
      {link, "read contents " + link + ": Too many levels of symbolic links"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    auto content = read_file_contents(base::posix_file_system(), c.path);
    ASSERT_FALSE(content);
    EXPECT_EQ(content.error().message(), c.want);
    // These are local file failures, so no gRPC status may be attached.
    EXPECT_FALSE(content.error().grpc_status());
  }
}

}  // namespace
}  // namespace quenzil::app
