#include "testing/mirror_convergence/local_cut.h"

#include <gtest/gtest.h>
#include <stdio.h>

#include <fstream>
#include <iterator>
#include <string>

#include "base/error.h"
#include "testing/temp_dir.h"

namespace quenzil::testkit::mirror {
namespace {

namespace fs = std::filesystem;

void write(const fs::path& path, const std::string& bytes) { std::ofstream(path, std::ios::binary) << bytes; }

std::string read(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// The client may rename its download over the file between the user's
// look at it and the cut. The cut is of the file the user looked at, which
// the client may have kept as a conflicted copy (a second name of it here);
// the download stays whole.
TEST(CutFile, CutsTheFileItReadThoughTheClientReplacedItMeanwhile) {
  struct Case {
    std::string name;
    bool replaced;
  };
  const Case cases[] = {{"left alone", false}, {"replaced", true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const fs::path path = dir.file("f.txt");
    const fs::path kept = dir.file("f (conflicted).txt");
    const fs::path download = dir.file(".f.txt.qzpart");
    write(path, "v1\nthe user's version");
    fs::create_hard_link(path, kept);
    write(download, "v2\nthe colleague's version");
    auto cut = cut_file(path, [&](std::string_view before) {
      EXPECT_EQ(before, "v1\nthe user's version");
      if (c.replaced) fs::rename(download, path);
      return 7;
    });
    ASSERT_TRUE(cut) << base::format_error_chain(cut.error());
    EXPECT_EQ(cut->before, "v1\nthe user's version");
    EXPECT_EQ(cut->after, "v1\nthe ");
    EXPECT_EQ(cut->still_there, !c.replaced);
    EXPECT_EQ(read(kept), "v1\nthe ");
    EXPECT_EQ(read(path), c.replaced ? "v2\nthe colleague's version" : "v1\nthe ");
  }
}

TEST(CutFile, NoFileOrNothingToCutIsRefused) {
  TempDir dir;
  const fs::path path = dir.file("f.txt");
  auto gone = cut_file(path, [](std::string_view) { return 1; });
  ASSERT_FALSE(gone);
  EXPECT_EQ(gone.error().message(), "no file");
  write(path, "v1\n");
  auto nothing = cut_file(path, [](std::string_view) { return 0; });
  ASSERT_FALSE(nothing);
  EXPECT_EQ(nothing.error().message(), "nothing left to cut");
  EXPECT_EQ(read(path), "v1\n");
}

}  // namespace
}  // namespace quenzil::testkit::mirror
