// The window program as a process on the test's X server and D-Bus session:
// a second start on the same data folder hands over before it builds a
// window, a stop signal ends it as "quit" does, a data folder that cannot be
// made and a runtime folder that cannot take the tray's pictures do not stop
// it. Each program runs with a scratch data folder (--data-dir) and home.
#include <signal.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "base/files.h"
#include "testing/child_process.h"
#include "testing/file_wait.h"
#include "testing/temp_dir.h"

namespace quenzil::app {
namespace {

namespace fs = std::filesystem;
using ::quenzil::testkit::ChildProcess;
using ::quenzil::testkit::TempDir;
using ::testing::HasSubstr;

constexpr std::chrono::seconds kProgramWait{60};

void write_text(const fs::path& path, const std::string& text) {
  fs::create_directories(path.parent_path());
  ASSERT_TRUE(base::write_file_atomically(base::posix_file_system(), path, text));
}

std::string read_text(const fs::path& path) {
  return base::read_whole_file(base::posix_file_system(), path).value_or("");
}

// The environment of a program started for a test: a home, configuration
// and runtime folder of the test's own (made when missing), no
// accessibility bus, plain logs.
std::vector<std::string> program_environment(const TempDir& dir, const fs::path& runtime_dir) {
  if (!fs::exists(runtime_dir)) fs::create_directories(runtime_dir);
  return {"HOME=" + dir.file("home").string(), "XDG_CONFIG_HOME=" + dir.file("config").string(),
          "XDG_DATA_HOME=" + dir.file("xdg-data").string(), "XDG_RUNTIME_DIR=" + runtime_dir.string(),
          "NO_AT_BRIDGE=1", "NO_COLOR=1"};
}

// `program` with `args` under /usr/bin/env, which sets `environment` first.
std::vector<std::string> env_command(std::vector<std::string> environment, const std::string& program,
                                     const std::vector<std::string>& args) {
  environment.push_back(program);
  environment.insert(environment.end(), args.begin(), args.end());
  return environment;
}

// The window's tests run under xvfb-run with a D-Bus session, which the
// programs they start share.
class ProgramProcess : public ::testing::Test {
 protected:
  fs::path data() const { return dir_.file("data"); }
  fs::path log_file() const { return data() / "logs" / "quenzil.log"; }

  TempDir dir_;
};

// A second start on the same data folder finds the first before it makes
// anything: without a display it still hands over (a window would need one).
TEST_F(ProgramProcess, ASecondStartHandsOverBeforeItBuildsAWindow) {
  const auto environment = program_environment(dir_, dir_.file("run"));
  ChildProcess first("/usr/bin/env", env_command(environment, QUENZIL_PROGRAM, {"--data-dir", data().string()}));
  ASSERT_TRUE(first.started());
  ASSERT_TRUE(testkit::await_text(log_file(), "acquired single-instance lock on @quenzil-instance-", kProgramWait));

  auto second_environment = environment;
  second_environment.insert(second_environment.begin(), {"-u", "DISPLAY", "-u", "WAYLAND_DISPLAY"});
  const auto second = testkit::run_process(
      "/usr/bin/env", env_command(second_environment, QUENZIL_PROGRAM, {"--data-dir", data().string()}),
      kProgramWait);
  EXPECT_EQ(second.exit_code, 0) << second.err;
  EXPECT_TRUE(testkit::await_text(log_file(), "Quenzil already running, signaling existing instance to focus"));

  first.signal(SIGTERM);
  EXPECT_EQ(first.wait_exit(kProgramWait), 0);
}

// A desktop's logout sends SIGTERM: the program ends as "quit" ends it. Its
// runtime folder cannot take the tray's pictures (a file stands there), so
// they go into the data folder, and their folder goes with the program.
TEST_F(ProgramProcess, AStopSignalEndsItAsQuitDoes) {
  const fs::path blocked_runtime = dir_.file("run-blocked");
  write_text(blocked_runtime, "not a folder");
  const auto environment = program_environment(dir_, blocked_runtime);
  ChildProcess program("/usr/bin/env", env_command(environment, QUENZIL_PROGRAM, {"--data-dir", data().string()}));
  ASSERT_TRUE(program.started());
  ASSERT_TRUE(testkit::await_text(log_file(), "the tray pictures go under " + (data() / "tray").string(),
                                  kProgramWait));
  // The network watch starts after the tray (set-up's order).
  ASSERT_TRUE(testkit::await_text(log_file(), "network watch: ", kProgramWait));
  ASSERT_FALSE(fs::is_empty(data() / "tray")) << "the pictures' folder is there while the program runs";

  program.signal(SIGTERM);
  EXPECT_EQ(program.wait_exit(kProgramWait), 0);
  EXPECT_THAT(read_text(log_file()), HasSubstr("exiting with code 0"));
  EXPECT_TRUE(fs::is_empty(data() / "tray"));
}

// A data folder that cannot be made: the log goes to standard output and
// the program runs on.
TEST_F(ProgramProcess, ADataFolderThatCannotBeMadeLeavesTheLogOnStandardOutput) {
  write_text(dir_.file("a file"), "not a folder");
  const fs::path unusable = dir_.file("a file") / "data";
  ChildProcess program("/usr/bin/env", env_command(program_environment(dir_, dir_.file("run")), QUENZIL_PROGRAM,
                                                   {"--data-dir", unusable.string()}));
  ASSERT_TRUE(program.started());
  std::optional<std::string> line;
  do {
    line = program.first_line(kProgramWait);
  } while (line && line->find("network watch: started") == std::string::npos &&
           line->find("nothing is saved in this run") == std::string::npos);
  ASSERT_TRUE(line) << "the program ended or fell silent before it said why";
  EXPECT_THAT(*line, HasSubstr("the data folder cannot be used"));

  program.signal(SIGTERM);
  EXPECT_EQ(program.wait_exit(kProgramWait), 0);
}

}  // namespace
}  // namespace quenzil::app
