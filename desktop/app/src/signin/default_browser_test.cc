#include "app/src/signin/default_browser.h"

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "base/files.h"
#include "testing/child_process.h"  // kChildWait
#include "testing/file_wait.h"
#include "testing/temp_dir.h"

namespace quenzil::app {
namespace {

namespace fs = std::filesystem;

const uint64_t kWaitMs = static_cast<uint64_t>(quenzil::testkit::kChildWait.count());

// An opener script in `dir` that writes its pid and then each argument, one
// a line, into "seen" (renamed into place, so it is seen whole), then runs
// `then`.
fs::path write_opener(const quenzil::testkit::TempDir& dir, const std::string& then) {
  const fs::path opener = dir.file("opener");
  const std::string seen = dir.file("seen").string();
  EXPECT_TRUE(base::write_file_atomically(base::posix_file_system(), opener,
      "#!/bin/sh\nprintf '%s\\n' \"$$\" \"$#\" \"$@\" > \"" + seen + ".tmp\"\nmv \"" + seen + ".tmp\" \"" +
          seen + "\"\n" + then + "\n"));
  EXPECT_EQ(::chmod(opener.c_str(), 0700), 0);
  return opener;
}

// What the opener wrote, once it is there (bounded wait on the folder).
std::string wait_for_seen(const quenzil::testkit::TempDir& dir) {
  const fs::path seen = dir.file("seen");
  quenzil::testkit::await_file(seen);
  return base::read_whole_file(base::posix_file_system(), seen).value_or("<not run>");
}

pid_t pid_in(const std::string& seen) { return static_cast<pid_t>(std::stol(seen.substr(0, seen.find('\n')))); }

std::size_t thread_count() {
  std::size_t n = 0;
  for ([[maybe_unused]] const auto& task : fs::directory_iterator("/proc/self/task")) ++n;
  return n;
}

TEST(DefaultBrowser, TheAddressIsOneArgumentThatNoShellReadsAndTheOpenerIsReaped) {
  quenzil::testkit::TempDir dir;
  auto browser = DefaultBrowser::start(write_opener(dir, "").string());
  ASSERT_TRUE(browser) << browser.error().message();

  const std::string url =
      "https://drive.example/sso?a=1&b=$(touch " + dir.file("pwned").string() + ");x `id` 'q\"";
  ASSERT_TRUE((*browser)->open(url));

  const std::string seen = wait_for_seen(dir);
  ASSERT_NE(seen, "<not run>");
  EXPECT_EQ(seen.substr(seen.find('\n') + 1), "1\n" + url + "\n");
  EXPECT_FALSE(fs::exists(dir.file("pwned")));
  // Reaped, not left a zombie: the process is gone from /proc.
  ASSERT_TRUE((*browser)->wait_running_at_most(0, kWaitMs));
  EXPECT_FALSE(fs::exists(fs::path("/proc") / std::to_string(pid_in(seen))));
}

TEST(DefaultBrowser, GoingAwayStopsTheReaperWithoutWaitingForAnOpenerStillRunning) {
  quenzil::testkit::TempDir dir;
  const std::size_t threads = thread_count();
  auto browser = DefaultBrowser::start(write_opener(dir, "exec sleep 60").string());
  ASSERT_TRUE(browser) << browser.error().message();
  EXPECT_EQ(thread_count(), threads + 1);  // the reaper
  ASSERT_TRUE((*browser)->open("https://drive.example"));
  const std::string seen = wait_for_seen(dir);
  ASSERT_NE(seen, "<not run>");
  EXPECT_EQ((*browser)->running(), 1u);

  browser->reset();
  EXPECT_EQ(thread_count(), threads);  // joined
  // Still running and still this process's child: nothing reaped it.
  const pid_t opener = pid_in(seen);
  ASSERT_EQ(::kill(opener, SIGKILL), 0);
  int status = 0;
  EXPECT_EQ(::waitpid(opener, &status, 0), opener);
}

TEST(DefaultBrowser, AnOpenerThatIsNotThereIsAnError) {
  auto browser = DefaultBrowser::start("quenzil-no-such-opener");
  ASSERT_TRUE(browser) << browser.error().message();
  const base::Status opened = (*browser)->open("https://drive.example");
  ASSERT_FALSE(opened);
  EXPECT_EQ(opened.error().message(), "could not open the browser: No such file or directory");
  EXPECT_EQ((*browser)->running(), 0u);
}

}  // namespace
}  // namespace quenzil::app
