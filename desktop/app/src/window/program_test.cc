// The window program as a process on the test's X server and D-Bus session:
// a second start on the same data folder hands over before it builds a
// window, a stop signal ends it as "quit" does, a data folder that cannot be
// made and a runtime folder that cannot take the tray's pictures do not stop
// it, and, end to end, a new user signs in through the setup wizard against
// a freshly started test server and the files arrive in the chosen folder.
// Each program runs with a scratch data folder (--data-dir) and home.
#include <signal.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/src/auth/auth_config_file.h"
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

// --help and --version answer without a display and touch nothing.
TEST_F(ProgramProcess, HelpAndVersionNeedNoDisplay) {
  auto environment = program_environment(dir_, dir_.file("run"));
  environment.insert(environment.begin(), {"-u", "DISPLAY", "-u", "WAYLAND_DISPLAY"});
  struct Case {
    std::string word;
    std::string starts;
  };
  for (const Case& c : {Case{"--help", "usage: quenzil "}, Case{"--version", "quenzil 0."}}) {
    SCOPED_TRACE(c.word);
    const auto result = ::quenzil::testkit::run_process(
        "/usr/bin/env", env_command(environment, QUENZIL_PROGRAM, {c.word, "--data-dir", data().string()}),
        kProgramWait);
    EXPECT_EQ(result.exit_code, 0) << result.err;
    EXPECT_THAT(result.out, ::testing::StartsWith(c.starts));
    EXPECT_FALSE(fs::exists(data())) << "no data folder is made";
  }
}

// A second start on the same data folder finds the first before it makes
// anything: without a display it still hands over (a window would need one).
TEST_F(ProgramProcess, ASecondStartHandsOverBeforeItBuildsAWindow) {
  const auto environment = program_environment(dir_, dir_.file("run"));
  ChildProcess first("/usr/bin/env", env_command(environment, QUENZIL_PROGRAM, {"--data-dir", data().string()}));
  ASSERT_TRUE(first.started());
  ASSERT_TRUE(::quenzil::testkit::await_text(log_file(), "acquired single-instance lock on @quenzil-instance-", kProgramWait));

  auto second_environment = environment;
  second_environment.insert(second_environment.begin(), {"-u", "DISPLAY", "-u", "WAYLAND_DISPLAY"});
  const auto second = ::quenzil::testkit::run_process(
      "/usr/bin/env", env_command(second_environment, QUENZIL_PROGRAM, {"--data-dir", data().string()}),
      kProgramWait);
  EXPECT_EQ(second.exit_code, 0) << second.err;
  EXPECT_TRUE(::quenzil::testkit::await_text(log_file(), "Quenzil already running, signaling existing instance to focus"));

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
  ASSERT_TRUE(::quenzil::testkit::await_text(log_file(), "the tray pictures go under " + (data() / "tray").string(),
                                  kProgramWait));
  // The network watch starts after the tray (set-up's order).
  ASSERT_TRUE(::quenzil::testkit::await_text(log_file(), "network watch: ", kProgramWait));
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

// The page driver of quenzil-driven: one request, one JSON answer.
class DrivenProgram {
 public:
  DrivenProgram(const std::vector<std::string>& environment, const std::vector<std::string>& args)
      : process_("/usr/bin/env", env_command(environment, QUENZIL_DRIVEN_PROGRAM, args),
                 ChildProcess::Options{.stdin_pipe = true}) {}

  ChildProcess& process() { return process_; }

  // The answer to `request`; a null JSON value when none came.
  nlohmann::json ask(const std::string& request) {
    if (!process_.write_line(request)) return {};
    const auto line = process_.first_line(kProgramWait);
    if (!line) return {};
    return nlohmann::json::parse(*line, nullptr, false);
  }

  // Runs `body` in the page, with the helpers below at hand; its value.
  nlohmann::json eval(const std::string& body) {
    const nlohmann::json answer = ask("eval " + std::string(kHelpers) + body);
    EXPECT_TRUE(answer.contains("value")) << body << "\n" << answer.dump();
    return answer.value("value", nlohmann::json());
  }

  void snapshot(const std::string& name) {
    const fs::path folder = QUENZIL_TEST_ARTIFACTS;
    fs::create_directories(folder);
    EXPECT_TRUE(ask("snapshot " + (folder / (name + ".png")).string()).contains("saved")) << name;
    EXPECT_TRUE(ask("screen " + (folder / (name + "-screen.png")).string()).contains("saved")) << name;
  }

 private:
  // until(test, what): waits, bounded, for test() to give something;
  // type(selector, text): types into a field as a person would;
  // press(label): clicks the enabled button whose text starts with label.
  static constexpr const char* kHelpers =
      "const until = async (test, what) => {"
      "  const end = Date.now() + 60000;"
      "  for (;;) { const got = test(); if (got) return got;"
      "    if (Date.now() > end) throw new Error('no ' + what + ' in: ' + document.body.innerText);"
      "    await new Promise((go) => setTimeout(go, 25)); } };"
      "const shows = (text) => document.body.innerText.includes(text);"
      "const type = (selector, text) => { const field = document.querySelector(selector);"
      "  Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, 'value').set.call(field, text);"
      "  field.dispatchEvent(new Event('input', {bubbles: true})); };"
      "const button = (label) => [...document.querySelectorAll('button')]"
      "  .find((b) => b.innerText.trim().startsWith(label) && !b.disabled);"
      "const press = async (label) => (await until(() => button(label), 'button ' + label)).click();";

  ChildProcess process_;
};

TEST(QuenzilProgramEndToEnd, ANewUserSignsInThroughTheWizardAndTheFilesArrive) {
  TempDir dir;
  write_text(dir.file("seed.json"), R"({
    "spaces": [{"name": "Team", "id": "space-team"}, {"name": "Personal", "id": "space-personal"}],
    "folders": [{"path": "Team/Plans", "id": "team-plans"}],
    "files": [{"path": "Team/Plans/roadmap.txt", "content": "- first release\n", "id": "roadmap"},
              {"path": "Personal/todo.txt", "content": "- try it\n", "id": "todo"}]
  })");
  ChildProcess server(QUENZIL_TEST_SERVER_PATH, {"--seed", dir.file("seed.json").string(), "--username", "ann",
                                                 "--password", "a password", "--token", "ann-token"});
  ASSERT_TRUE(server.started());
  const auto url = server.first_line();
  ASSERT_TRUE(url);

  // A client that mirrors (the window program has no file service for
  // on-demand placeholders) and leaves login alone.
  const fs::path data = dir.file("data");
  write_text(data / "settings.json",
             R"({"launchAtLogin": false, "downloadBpsLimit": 0, "uploadBpsLimit": 0, "notifyUploads": false,)"
             R"( "notifyConflicts": false, "notifyLockEvents": false, "notifyErrors": false, "syncMode": "mirror"})");
  const fs::path synced = dir.file("home") / "Synced";
  fs::create_directories(synced);
  DrivenProgram program(program_environment(dir, dir.file("run")), {"--data-dir", data.string()});
  ASSERT_TRUE(program.process().started());

  // Connect: the server's one address, the user and the password.
  program.eval("await until(() => shows('Connect your account') && document.querySelector('#server'), 'the form');"
               "type('#server', '" + *url + "');"
               "await until(() => document.querySelector('#username'), 'the user field');"
               "type('#username', 'ann'); type('#password', 'a password'); return true;");
  program.snapshot("end-to-end-1-connect");
  program.eval("await press('Connect'); await until(() => shows('Choose spaces to sync'), 'the spaces step');"
               "return true;");

  // Spaces: both.
  program.eval("await until(() => shows('Personal'), 'the spaces'); await press('Select all');"
               "await until(() => shows('2 selected'), 'the selection'); return true;");
  program.snapshot("end-to-end-2-spaces");
  program.eval("await press('Continue'); await until(() => shows('Choose sync folder'), 'the folder step');"
               "return true;");

  // Folder: chosen in the desktop's folder dialog.
  program.eval("await press('Browse'); return true;");
  EXPECT_EQ(program.ask("choose-folder " + synced.string()).value("chosen", ""), synced.string());
  program.eval("await until(() => shows('Synced'), 'the chosen folder'); return true;");
  program.snapshot("end-to-end-3-folder");
  program.eval("await press('Start Syncing'); await until(() => !shows('Choose sync folder'), 'the main screen');"
               "return true;");

  // The server's files arrive, with no address of the sync server given by hand.
  ASSERT_TRUE(::quenzil::testkit::await_file(synced / "Team" / "Plans" / "roadmap.txt", kProgramWait));
  ASSERT_TRUE(::quenzil::testkit::await_file(synced / "Personal" / "todo.txt", kProgramWait));
  EXPECT_EQ(read_text(synced / "Team" / "Plans" / "roadmap.txt"), "- first release\n");
  program.eval("await until(() => shows('Up to date'), 'the synced status'); return true;");
  program.snapshot("end-to-end-4-synced");
  const auto account = load_auth_config(base::posix_file_system(), data / "auth.json");
  ASSERT_TRUE(account && *account);
  EXPECT_EQ((*account)->server_url, *url);
  EXPECT_EQ((*account)->grpc_url, std::nullopt);
  EXPECT_EQ((*account)->sync_root, synced);

  program.process().signal(SIGTERM);
  EXPECT_EQ(program.process().wait_exit(kProgramWait), 0);
  server.signal(SIGTERM);
  EXPECT_EQ(server.wait_exit(), 0);
}

}  // namespace
}  // namespace quenzil::app
