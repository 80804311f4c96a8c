// Runs the built quenzil-synctool's `watch` and `scan` on temporary folders.
#include <signal.h>
#include <sys/stat.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "in_process_tool.h"
#include "testing/child_process.h"
#include "testing/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using quenzil::testkit::ChildProcess;
using quenzil::testkit::ProcessResult;
using quenzil::tools::run_built_tool;
using ::testing::HasSubstr;

// Makes any missing parent folders first. The default content is the single byte "x".
void put(const fs::path& path, const std::string& bytes = "x") {
  fs::create_directories(path.parent_path());
  std::ofstream(path) << bytes;
}

// Runs without --seconds, so the child ends only when it gets the signal at the end of the test.
TEST(WatchCommand, PrintsEachLocalChangeAsJsonUntilInterrupted) {
  quenzil::testkit::TempDir dir;
  const fs::path root = dir.file("Sync");
  fs::create_directories(root / "Team");
  ChildProcess watch(QUENZIL_SYNCTOOL_PATH, {"watch", root.string()});
  ASSERT_TRUE(watch.started());
  // The watches are in place once this line is out.
  ASSERT_EQ(watch.first_line(), R"({"watching":")" + root.string() + R"("})");

  // Each change is checked in the output before the next one is made, so the lines are expected in
  // the order of the operations.
  put(root / "Team" / "a.txt");
  // "path" is absolute, while "key" is relative to the root with '/' between parts.
  EXPECT_EQ(watch.first_line(),
            R"({"variant":"Changed","path":")" + (root / "Team" / "a.txt").string() + R"(","key":"Team/a.txt"})");
  // A rename inside the watched tree comes out as one Renamed line carrying both keys, not as a
  // Removed line followed by a Changed line.
  fs::rename(root / "Team" / "a.txt", root / "Team" / "b.txt");
  EXPECT_EQ(watch.first_line(), R"({"variant":"Renamed","from":"Team/a.txt","to":"Team/b.txt","toPath":")" +
                                    (root / "Team" / "b.txt").string() + R"("})");
  fs::remove(root / "Team" / "b.txt");
  EXPECT_EQ(watch.first_line(),
            R"({"variant":"Removed","path":")" + (root / "Team" / "b.txt").string() + R"(","key":"Team/b.txt"})");
  // SIGINT is the stop the command waits for. Exit code 0 shows it shut the watcher down and
  // flushed its output.
  watch.signal(SIGINT);
  EXPECT_EQ(watch.wait_exit(), 0);
}

TEST(WatchCommand, EndsAfterItsSecondsAndChecksItsArguments) {
  quenzil::testkit::TempDir dir;
  // With --seconds 0 the command stops right after announcing the root, so that one line is all of
  // stdout.
  const ProcessResult ended = run_built_tool({"watch", dir.path().string(), "--seconds", "0"});
  EXPECT_EQ(ended.exit_code, 0);
  EXPECT_EQ(ended.out, R"({"watching":")" + dir.path().string() + "\"}\n");

  // A missing root fails when the watcher starts, with the system's error text. Scan, by contrast,
  // checks the root before scanning.
  const ProcessResult missing = run_built_tool({"watch", dir.file("missing").string(), "--seconds", "0"});
  EXPECT_EQ(missing.exit_code, 1);
  EXPECT_EQ(missing.err, "error: failed to watch " + dir.file("missing").string() + ": No such file or directory\n");
  // A missing ROOT, and a --seconds value that is not a whole number, are both usage errors.
  EXPECT_EQ(quenzil::tools::run_tool_in_process({"watch"}).exit_code, 2);
  EXPECT_EQ(quenzil::tools::run_tool_in_process({"watch", dir.path().string(), "--seconds", "soon"}).exit_code, 2);
}

// The tree mixes files the scan lists with entries it leaves out: a lock-style name, a .git folder
// and a named pipe.
TEST(ScanCommand, ListsTheFilesWithTheirStatesInKeyOrder) {
  quenzil::testkit::TempDir dir;
  const fs::path root = dir.file("Sync");
  put(root / "Team" / "known.txt");
  put(root / "Team" / "sub" / "local.txt");
  put(root / "Team" / "~$lock.docx");
  put(root / ".git" / "HEAD");
  ASSERT_EQ(::mkfifo((root / "Team" / "pipe").c_str(), 0600), 0);
  fs::create_symlink(dir.path(), root / "Team" / "link");
  // The known keys are Team/known.txt and Team/link. The first is a regular file and the second a
  // symbolic link, which the expected output shows as KnownFile and KnownPlaceholder.
  put(dir.file("known"), "Team/known.txt\nTeam/link\n");

  // The lines are sorted by key, so the expected text does not depend on the order in which the
  // file system is walked.
  const ProcessResult result = run_built_tool({"scan", root.string(), "--known", dir.file("known").string()});
  EXPECT_EQ(result.exit_code, 0) << result.err;
  const std::string at = root.string() + "/Team/";
  EXPECT_EQ(result.out, R"({"path":")" + at + R"(known.txt","key":"Team/known.txt","state":"KnownFile"})" "\n"
                        R"({"path":")" + at + R"(link","key":"Team/link","state":"KnownPlaceholder"})" "\n"
                        R"({"path":")" + at + R"(sub/local.txt","key":"Team/sub/local.txt","state":"Unknown"})" "\n");

  // A root that is not there is a failure of the command, not an empty list.
  const ProcessResult missing = run_built_tool({"scan", dir.file("missing").string()});
  EXPECT_EQ(missing.exit_code, 1);
  EXPECT_EQ(missing.out, "");
  EXPECT_EQ(missing.err, "error: no folder at " + dir.file("missing").string() + "\n");
  // A --known file that cannot be read fails the command with exit code 1 before any scan.
  EXPECT_EQ(run_built_tool({"scan", root.string(), "--known", dir.file("none").string()}).exit_code, 1);
  // Without ROOT the line is a usage error, with exit code 2.
  EXPECT_EQ(run_built_tool({"scan"}).exit_code, 2);
}

}  // namespace
