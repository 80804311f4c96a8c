/*
 * Tests file_uri's encoding and open_folder_with_default_handler against a fake xdg-open placed
 * first on PATH. The fake writes its argument count and then each argument on its own line, so a
 * test can check that exactly one URI arrived. Refusals are checked by that record never
 * appearing, and a PATH with no opener checks the error text.
 */
#include "app/src/desktop/default_handler.h"

#include <sys/stat.h>

#include <fstream>

#include <gtest/gtest.h>

#include "app/src/desktop/detached_program.h"
#include "base/files.h"
#include "testing/file_wait.h"
#include "testing/scoped_env.h"
#include "testing/temp_dir.h"

namespace quenzil::app {
namespace {

namespace fs = std::filesystem;

// A fake xdg-open first on PATH: writes its arguments, one a line, and
// renames the file into place.
struct FakeXdgOpen {
  testkit::TempDir bin;
  // This file appears only once the fake has run to its end.
  fs::path seen = bin.file("seen");
  testkit::ScopedEnv path{"PATH", bin.path().string()};

  FakeXdgOpen() {
    const fs::path program = bin.file("xdg-open");
    // The script writes to "seen.tmp" and then moves it into place, so arguments() never reads a
    // half-written record.
    EXPECT_TRUE(base::write_file_atomically(
        base::posix_file_system(), program,
        "#!/bin/sh\nprintf '%s\\n' \"$#\" \"$@\" > \"" + seen.string() + ".tmp\"\n/bin/mv \"" +
            seen.string() + ".tmp\" \"" + seen.string() + "\"\n"));
    // The fake must be executable, or the PATH lookup in start_detached_program skips it.
    EXPECT_EQ(::chmod(program.c_str(), 0700), 0);
  }
  std::string arguments() {
    // This waits for the record; "<not run>" is what a failed read yields instead.
    testkit::await_file(seen);
    return base::read_whole_file(base::posix_file_system(), seen).value_or("<not run>");
  }
};

TEST(FileUri, EncodesEverythingButUnreservedBytesAndSlashes) {
  EXPECT_EQ(file_uri("/home/ann/Quenzil"), "file:///home/ann/Quenzil");
  // Each byte outside the unreserved set is encoded: blank becomes %20, "#" %23, "?" %3F, "=" %3D,
  // "%" %25, ";" %3B, "$" %24, "(" %28, ")" %29, while "-n" stays as it is.
  EXPECT_EQ(file_uri("/a b/#1?x=%/-n;$(id)"), "file:///a%20b/%231%3Fx%3D%25/-n%3B%24%28id%29");
  EXPECT_EQ(file_uri("/caf\xc3\xa9"), "file:///caf%C3%A9");
}

TEST(DefaultHandler, OpensAnExistingFolderAsOneFileUriArgument) {
  FakeXdgOpen opener;
  testkit::TempDir dir;
  // The name holds a blank, a ";" and shell syntax, but it must still arrive as one argument.
  const fs::path folder = dir.file("My Folder; $(touch pwned)");
  fs::create_directory(folder);
  ASSERT_TRUE(open_folder_with_default_handler(base::posix_file_system(), folder));
  // The leading "1" is the fake's "$#", so exactly one argument was passed.
  EXPECT_EQ(opener.arguments(), "1\n" + file_uri(folder) + "\n");
  EXPECT_FALSE(fs::exists(dir.file("pwned")));
}

TEST(DefaultHandler, RefusesAnythingButAnExistingAbsoluteFolder) {
  FakeXdgOpen opener;
  testkit::TempDir dir;
  // A desktop entry is a file, so it is refused even though it exists.
  std::ofstream(dir.file("run.desktop")) << "[Desktop Entry]\nExec=touch pwned\n";
  const fs::path refused[] = {dir.file("run.desktop"), dir.file("gone"), "relative/folder", ""};
  for (const fs::path& path : refused) {
    SCOPED_TRACE(path);
    const base::Status opened = open_folder_with_default_handler(base::posix_file_system(), path);
    ASSERT_FALSE(opened);
    EXPECT_EQ(opened.error().message(), path.string() + " is not an existing folder");
  }
  // No refused path reached the opener.
  EXPECT_FALSE(fs::exists(opener.seen));
}

TEST(DefaultHandler, AMissingOpenerIsAnError) {
  testkit::TempDir dir;
  // PATH holds only an empty folder, so the lookup finds nothing and fails with ENOENT.
  testkit::ScopedEnv path("PATH", dir.path().string());
  const base::Status opened = open_folder_with_default_handler(base::posix_file_system(), dir.path());
  ASSERT_FALSE(opened);
  EXPECT_EQ(opened.error().message(), "could not start xdg-open: No such file or directory");
}

}  // namespace
}  // namespace quenzil::app
