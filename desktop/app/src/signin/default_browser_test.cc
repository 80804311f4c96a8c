#include "app/signin/default_browser.h"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "base/files.h"
#include "testing/file_wait.h"
#include "testing/temp_dir.h"

namespace quenzil::app {
namespace {

namespace fs = std::filesystem;

TEST(DefaultBrowser, TheAddressIsOneArgumentThatNoShellReads) {
  quenzil::testkit::TempDir dir;
  // An opener that writes what it was given, one argument a line, then
  // renames its file into place so the test sees it whole.
  const fs::path opener = dir.file("opener");
  const fs::path seen = dir.file("seen");
  ASSERT_TRUE(base::write_file_atomically(base::posix_file_system(),
      opener, "#!/bin/sh\nprintf '%s\\n' \"$#\" \"$@\" > \"" + seen.string() + ".tmp\"\nmv \"" +
                  seen.string() + ".tmp\" \"" + seen.string() + "\"\n"));
  ASSERT_EQ(::chmod(opener.c_str(), 0700), 0);

  const std::string url =
      "https://drive.example/sso?a=1&b=$(touch " + dir.file("pwned").string() + ");x `id` 'q\"";
  ASSERT_TRUE(open_in_default_browser(url, opener.string()));

  // The opener runs on its own: wait, bounded, for its file to be renamed in.
  testkit::await_file(seen);
  EXPECT_EQ(base::read_whole_file(base::posix_file_system(), seen).value_or("<not run>"), "1\n" + url + "\n");
  EXPECT_FALSE(fs::exists(dir.file("pwned")));
}

TEST(DefaultBrowser, AnOpenerThatIsNotThereIsAnError) {
  const base::Status opened =
      open_in_default_browser("https://drive.example", "quenzil-no-such-opener");
  ASSERT_FALSE(opened);
  EXPECT_EQ(opened.error().message(), "could not open the browser: No such file or directory");
}

}  // namespace
}  // namespace quenzil::app
