/*
 * Tests for the script runner. parse_script_line turns one text line into a command, a sleep, a
 * wait-event or nothing, or refuses it with a message. CommandScript runs lines against an
 * AppState and a ScriptShell and hands each answer, as one JSON line, to a sink callback. The
 * fixture wires the shell's app to the recorder's app and to a shared EventBoard, so events
 * emitted through any shell() reach the board the script waits on. It collects printed lines under
 * a mutex because lines can run on a waiter or reader thread.
 */
#include "app/src/dispatch/command_script.h"

#include <fcntl.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <thread>

#include "base/rt/mutex.h"
#include "testing/app_state/recording_command_host.h"
#include "testing/app_state/test_app_state.h"
#include "testing/temp_dir.h"

namespace quenzil::app {
namespace {

using ::testing::ElementsAre;

TEST(ParseScriptLine, ReadsTheFourKindsOfLine) {
  // Surrounding spaces and the trailing carriage return are stripped, and the text after the name
  // is parsed as the JSON argument object.
  const auto command = parse_script_line("  get_activity_since {\"sinceId\": 3} \r");
  ASSERT_TRUE(command);
  const auto& line = std::get<CommandLine>(*command);
  EXPECT_EQ(line.name, "get_activity_since");
  EXPECT_EQ(line.args, nlohmann::ordered_json::parse(R"({"sinceId": 3})"));
  // A command with nothing after its name has no arguments at all (nullopt), not an empty object.
  EXPECT_EQ(std::get<CommandLine>(*parse_script_line("get_status")).args, std::nullopt);
  EXPECT_EQ(std::get<SleepLine>(*parse_script_line("sleep 250")).ms, 250u);
  const auto wait = std::get<WaitEventLine>(*parse_script_line("wait-event sync:status_changed 5"));
  EXPECT_EQ(wait.name, "sync:status_changed");
  EXPECT_EQ(wait.seconds, 5u);
  // Without a seconds count, wait-event falls back to a 30 second limit.
  EXPECT_EQ(std::get<WaitEventLine>(*parse_script_line("wait-event auth:state_changed")).seconds, 30u);
  // Blank lines and lines starting with # parse to NoLine rather than to an error, so script files
  // may carry spacing and remarks.
  EXPECT_TRUE(std::holds_alternative<NoLine>(*parse_script_line("   ")));
  EXPECT_TRUE(std::holds_alternative<NoLine>(*parse_script_line("# a comment")));
}

// Each malformed line must produce exactly its message: a negative sleep is not a millisecond
// count, and wait-event's optional second token must be a number.
TEST(ParseScriptLine, RefusesWhatItCannotRead) {
  struct Case { const char* line; const char* error; };
  const Case cases[] = {
      {"sleep", "sleep needs a number of milliseconds"},
      {"sleep -1", "sleep needs a number of milliseconds"},
      {"wait-event", "wait-event needs an event name and at most a number of seconds"},
      {"wait-event x y", "wait-event needs an event name and at most a number of seconds"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    EXPECT_EQ(parse_script_line(c.line).error().message(), c.error);
  }
  // Only the prefix is fixed; the rest of the message comes from the JSON parser.
  EXPECT_THAT(parse_script_line("login {\"serverUrl\":").error().message(),
              ::testing::StartsWith("invalid JSON arguments: "));
}

class CommandScriptTest : public ::testing::Test {
 protected:
  // Every call builds a fresh shell, but each one shares events_ and the recorder's app. The exit
  // hook records the code instead of ending the test process, and the empty host_line leaves every
  // line to the commands.
  ScriptShell shell() {
    return ScriptShell{
        .app = std::make_shared<NotingAppHandle>(recorder_->app, events_),
        .events = events_,
        .open_folder = [](const std::filesystem::path&) { return base::Status(); },
        .launch_at_login = std::make_shared<testkit::MemoryLaunchAtLogin>(),
        .exit = [this](int code) {
          exit_code_ = code;
          return base::Status();
        },
        .host_line = {},
    };
  }
  // Returns a copy taken under the lock, so the test can read it while another thread may still be
  // printing.
  std::vector<std::string> printed() {
    rt::MutexLock lock(mutex_);
    return lines_;
  }

  quenzil::testkit::TempDir data_;
  // A fixed manual clock keeps time-based output the same from run to run.
  AppState state_ = testkit::test_app_state(std::make_shared<base::ManualClock>(1'709'280'000'000), data_.path());
  std::shared_ptr<testkit::RecordingCommandHost::Shell> recorder_ =
      std::make_shared<testkit::RecordingCommandHost::Shell>();
  std::shared_ptr<EventBoard> events_ = std::make_shared<EventBoard>();
  std::optional<int> exit_code_;
  rt::Mutex mutex_;
  std::vector<std::string> lines_ GUARDED_BY(mutex_);
  // Declared after every member that its constructor and sink use, since members are initialized
  // in declaration order.
  CommandScript script_{state_, shell(), [this](std::string line) {
                          rt::MutexLock lock(mutex_);
                          lines_.push_back(std::move(line));
                        }};
};

// Each line gets exactly one printed line. A known command answers with "ok" or "err", an unknown
// name gets the dispatcher's not-found text, and a line the parser refuses is reported under
// "script" with the raw line.
TEST_F(CommandScriptTest, EachLineIsAnsweredAsOneJsonLine) {
  const rt::CancelToken never;
  script_.run_line("is_setup_complete", never);
  script_.run_line("start_sync {}", never);
  script_.run_line("getStatus", never);
  script_.run_line("sleep x", never);
  script_.run_line("quit", never);
  EXPECT_THAT(printed(),
              ElementsAre(R"({"command":"is_setup_complete","ok":false})",
                          R"({"command":"start_sync","err":"not authenticated"})",
                          R"({"command":"getStatus","err":"Command getStatus not found"})",
                          R"({"script":"sleep x","err":"sleep needs a number of milliseconds"})",
                          R"({"command":"quit","ok":null})"));
  // quit went through the shell's exit hook with code 0.
  EXPECT_EQ(exit_code_, std::optional<int>(0));
}

// The host sees each trimmed line first. A returned string is printed as the answer and no command
// runs; nullopt passes the line on to the command table.
TEST_F(CommandScriptTest, TheHostAnswersItsOwnLinesAndLeavesTheRestToTheCommands) {
  ScriptShell with_host = shell();
  std::vector<std::string> offered;
  with_host.host_line = [&offered](std::string_view line) -> std::optional<std::string> {
    offered.emplace_back(line);
    if (!line.starts_with("shell ")) return std::nullopt;
    return R"({"shell":")" + std::string(line.substr(6)) + R"("})";
  };
  CommandScript script(state_, std::move(with_host), [this](std::string line) {
    rt::MutexLock lock(mutex_);
    lines_.push_back(std::move(line));
  });
  const rt::CancelToken never;
  script.run_line("  shell list Team  ", never);
  script.run_line("is_setup_complete", never);
  // The host was offered the trimmed text, not the padded original.
  EXPECT_THAT(offered, ElementsAre("shell list Team", "is_setup_complete"));
  EXPECT_THAT(printed(),
              ElementsAre(R"({"shell":"list Team"})", R"({"command":"is_setup_complete","ok":false})"));
}

TEST_F(CommandScriptTest, WaitEventWaitsForTheNextEventOfItsName) {
  const rt::CancelToken never;
  // Sent before the wait: not the next one.
  ASSERT_TRUE(shell().app->emit_event("sync:status_changed", "{}"));
  std::atomic<bool> done = false;
  std::thread waiter([&] {
    script_.run_line("wait-event sync:status_changed 20", never);
    done = true;
  });
  // Whenever the wait began, one of these comes after it.
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  // Emitting keeps going until the waiter returns. The 20 second bound matches the wait's own
  // limit, so the loop cannot outlast a failed wait.
  while (!done && std::chrono::steady_clock::now() < until) {
    EXPECT_TRUE(shell().app->emit_event("sync:status_changed", "{}"));
    std::this_thread::yield();
  }
  waiter.join();
  // A wait that sees its event prints nothing.
  EXPECT_TRUE(printed().empty());
  // Every payload the app emitted was also counted on the board, so none were lost between the
  // two.
  EXPECT_EQ(recorder_->app->payloads("sync:status_changed").size(), events_->seen("sync:status_changed"));

  // A limit of 0 fails at once. The error's "script" field names the event without the seconds.
  script_.run_line("wait-event auth:state_changed 0", never);
  EXPECT_THAT(printed(), ElementsAre(R"({"script":"wait-event auth:state_changed","err":"no auth:state_changed event within 0 s"})"));
}

TEST_F(CommandScriptTest, RunsTheLinesOfAFileAndStopsAWaitingReadOnRequest) {
  quenzil::testkit::TempDir dir;
  const auto file = dir.file("script");
  // The last line has no trailing newline and still runs. The comment line and the blank line
  // print nothing, which leaves three answers.
  std::ofstream(file) << "# check\nis_setup_complete\n\nget_status {\"x\": 1}\nis_setup_complete";
  const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  script_.run_lines(fd, rt::CancelToken());
  ::close(fd);
  const auto lines = printed();
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[0], R"({"command":"is_setup_complete","ok":false})");
  // get_status ignores the unknown key x.
  EXPECT_THAT(lines[1], ::testing::StartsWith(R"({"command":"get_status","ok":{"state":"idle",)"));
  EXPECT_EQ(lines[2], R"({"command":"is_setup_complete","ok":false})");

  // A pipe nobody writes to: the read waits until the stop ends it.
  int pipe_fds[2];
  ASSERT_EQ(::pipe(pipe_fds), 0);
  // A cancellable token: cancelling it from this thread must end a read that is blocked on an
  // empty pipe, and join returning shows it did.
  const rt::CancelToken stop = rt::CancelToken::cancellable();
  std::thread reader([&] { script_.run_lines(pipe_fds[0], stop); });
  stop.cancel();
  reader.join();
  ::close(pipe_fds[0]);
  ::close(pipe_fds[1]);
}

}  // namespace
}  // namespace quenzil::app
