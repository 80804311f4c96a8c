/*
 * Parses and runs script lines against the command dispatcher, printing each result as one JSON
 * line. run_lines reads a descriptor, splits the input on line breaks and hands each line to
 * run_line. run_line offers the line to the host first, then parses it into a command, a sleep or
 * an event wait. Each command gets its own ScriptCommandHost: deliver stores the answer under its
 * mutex and wakes the condition variable that run_command waits on through await_answer. The wait
 * ends when the answer arrives or when the stop token is cancelled.
 */
#include "app/src/dispatch/command_script.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>

#include "app/src/dispatch/dispatch.h"
#include "base/clock.h"
#include "base/json/writer.h"
#include "base/rt/bounded_wait.h"
#include "base/rt/mutex.h"

namespace quenzil::app {
namespace {

using Json = nlohmann::ordered_json;

std::string_view trim(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r')) {
    text.remove_suffix(1);
  }
  return text;
}

// The first word of `text` and what follows it, trimmed.
std::pair<std::string_view, std::string_view> split_word(std::string_view text) {
  // Only a space or tab separates words; the rest is trimmed so that blanks do not reach the
  // number reader or the JSON parser.
  const size_t end = text.find_first_of(" \t");
  if (end == std::string_view::npos) return {text, {}};
  return {text.substr(0, end), trim(text.substr(end))};
}

std::optional<uint64_t> read_number(std::string_view text) {
  uint64_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  // Rejects empty text, a sign, trailing characters and values past 64 bits: "5ms" stops at "m"
  // and fails, and "-5" fails at once.
  if (error != std::errc() || end != text.data() + text.size() || text.empty()) return std::nullopt;
  return value;
}

// Wraps the text as a JSON string value, quoted and escaped.
std::string json_text(std::string_view text) { return base::json::to_compact_text(Json(std::string(text))); }

// One line's side of the shell: the answer goes to the line that waits for
// it, until that line gave up.
class ScriptCommandHost final : public CommandHost {
 public:
  explicit ScriptCommandHost(const ScriptShell& shell) : shell_(shell) {}

  std::string_view window_label() const override { return "main"; }
  // The answer is stored under the lock before the notify, so a woken waiter's predicate finds it.
  void deliver(CommandAnswer answer) override {
    {
      rt::MutexLock lock(mutex_);
      answer_ = std::move(answer);
    }
    delivered_.notify_all();
  }
  std::shared_ptr<AppHandle> app() const override { return shell_.app; }
  base::Status open_folder(const std::filesystem::path& folder) override {
    return shell_.open_folder(folder);
  }
  // There are no windows, so showing or closing one succeeds and does nothing.
  base::Status show_window(std::string_view) override { return {}; }
  base::Status close_window(std::string_view) override { return {}; }
  LaunchAtLogin& launch_at_login() override { return *shell_.launch_at_login; }
  base::Status exit(int code) override { return shell_.exit(code); }

  // The answer, or none when `stop` ended first.
  std::optional<CommandAnswer> await_answer(const rt::CancelToken& stop) {
    // There is no deadline: only a delivered answer or a cancelled stop ends this wait.
    rt::BoundedWait wait(base::system_clock(), base::kNoDeadline, stop, mutex_, delivered_);
    rt::UniqueLock lock(mutex_);
    // Anything but kReady, such as a cancelled stop, returns none even if an answer comes later.
    if (wait.wait(lock, [&]() REQUIRES(mutex_) { return answer_.has_value(); }) != rt::WaitEnd::kReady) return std::nullopt;
    return answer_;
  }

 private:
  // A copy of the script's shell, so each host holds its own shared pointers and functions.
  const ScriptShell shell_;
  rt::Mutex mutex_;
  rt::CondVar delivered_;
  std::optional<CommandAnswer> answer_ GUARDED_BY(mutex_);
};

}  // namespace

base::Result<ScriptLine> parse_script_line(std::string_view line) {
  line = trim(line);
  // Blank and comment lines parse to NoLine, for which run_line does nothing.
  if (line.empty() || line.front() == '#') return NoLine{};
  const auto [word, rest] = split_word(line);
  if (word == "sleep") {
    const auto ms = read_number(rest);
    if (!ms) return base::fail("sleep needs a number of milliseconds");
    return SleepLine{*ms};
  }
  if (word == "wait-event") {
    const auto [name, seconds_text] = split_word(rest);
    // With no seconds given, the wait is 30; text that is given must be a whole number.
    const auto seconds = seconds_text.empty() ? std::optional<uint64_t>(30) : read_number(seconds_text);
    if (name.empty() || !seconds) {
      return base::fail("wait-event needs an event name and at most a number of seconds");
    }
    return WaitEventLine{std::string(name), *seconds};
  }
  // Any other first word is taken as a command name, and dispatch_command decides whether it
  // exists. For example, `c {"a":1}` gives name c and that object as its arguments.
  CommandLine command{std::string(word), std::nullopt};
  if (!rest.empty()) {
    try {
      // Any JSON value is accepted here; CommandArgs later treats a value that is not an object as
      // holding no keys.
      command.args = Json::parse(rest);
    } catch (const Json::exception& e) {
      return base::fail(std::string("invalid JSON arguments: ") + e.what());
    }
  }
  return command;
}

CommandScript::CommandScript(const AppState& state, ScriptShell shell,
                             std::function<void(std::string)> print)
    : state_(state), shell_(std::move(shell)), print_(std::move(print)) {}

void CommandScript::run_command(const CommandLine& line, const rt::CancelToken& stop) {
  // Made shared so that the dispatched call can keep the host after run_command stops waiting on
  // it.
  auto host = std::make_shared<ScriptCommandHost>(shell_);
  const std::string name = json_text(line.name);
  // False means no such command: the error prints at once and nothing is awaited.
  if (!dispatch_command(state_, CommandCall{line.name, line.args, host})) {
    print_("{\"command\":" + name + ",\"err\":" + json_text(unknown_command_text(line.name)) + "}");
    return;
  }
  const std::optional<CommandAnswer> answer = host->await_answer(stop);
  // If stop ended the wait before any answer, nothing is printed for this line.
  if (!answer) return;
  if (answer->ok) {
    // An ok answer's text is already JSON and is inserted as is, whereas an error text is quoted
    // as a JSON string.
    print_("{\"command\":" + name + ",\"ok\":" + answer->text + "}");
  } else {
    print_("{\"command\":" + name + ",\"err\":" + json_text(answer->text) + "}");
  }
}

void CommandScript::run_line(std::string_view text, const rt::CancelToken& stop) {
  if (shell_.host_line) {
    // A line the host answers is never parsed as a script line; the host sees it trimmed.
    if (std::optional<std::string> answer = shell_.host_line(trim(text))) {
      print_(std::move(*answer));
      return;
    }
  }
  const base::Result<ScriptLine> line = parse_script_line(text);
  if (!line) {
    print_("{\"script\":" + json_text(trim(text)) + ",\"err\":" + json_text(line.error().message()) + "}");
    return;
  }
  if (const auto* command = std::get_if<CommandLine>(&*line)) {
    run_command(*command, stop);
  } else if (const auto* sleep = std::get_if<SleepLine>(&*line)) {
    // The stop token is passed along so that the sleep can end on cancellation instead of running
    // its full length.
    rt::sleep_for(base::system_clock(), sleep->ms, stop);
  } else if (const auto* wait = std::get_if<WaitEventLine>(&*line)) {
    // The count is taken before waiting, so only an event noted after this line satisfies it; an
    // earlier one does not.
    const uint64_t seen = shell_.events->seen(wait->name);
    // A timeout prints an error, while a cancelled stop prints nothing. For wait-event with 5
    // seconds, the limit is 5 * 1000 = 5000 ms.
    if (!shell_.events->await_more(wait->name, seen, wait->seconds * 1000, stop) && !stop.is_cancelled()) {
      print_("{\"script\":" + json_text("wait-event " + wait->name) + ",\"err\":" +
             json_text("no " + wait->name + " event within " + std::to_string(wait->seconds) + " s") +
             "}");
    }
  }
}

void CommandScript::run_lines(int fd, const rt::CancelToken& stop) {
  // A pipe that the stop token fills, so that a read waiting for input ends.
  int wake[2];
  // If the wake pipe cannot be made, no lines are read. Non-blocking ends keep the canceller's
  // write from stalling.
  if (::pipe2(wake, O_CLOEXEC | O_NONBLOCK) != 0) return;
  {
    // While this registration lives, cancelling stop writes one byte, which makes the pipe
    // readable to poll.
    const rt::CancelRegistration woken(stop, [fd = wake[1]] { (void)!::write(fd, "x", 1); });
    std::string pending;
    char buffer[4096];
    bool open = true;
    while (open && !stop.is_cancelled()) {
      pollfd fds[2] = {{.fd = fd, .events = POLLIN, .revents = 0},
                       {.fd = wake[0], .events = POLLIN, .revents = 0}};
      // No timeout: poll returns on input, end of file, the wake byte or a signal.
      if (::poll(fds, 2, -1) < 0) {
        if (errno == EINTR) continue;
        break;
      }
      // The wake byte takes precedence over input ready in the same round.
      if (fds[1].revents != 0) break;
      const ssize_t got = ::read(fd, buffer, sizeof buffer);
      // EAGAIN covers a non-blocking descriptor that has nothing to read yet.
      if (got < 0 && (errno == EINTR || errno == EAGAIN)) continue;
      // Zero is end of input; other read errors also close the loop, but lines already buffered
      // still run below.
      if (got <= 0) {
        open = false;
      } else {
        pending.append(buffer, static_cast<size_t>(got));
      }
      size_t end;
      // Each complete line runs before more is read, so every line waits for the one before it.
      // For pending "a\nb", a runs and b stays buffered.
      while ((end = pending.find('\n')) != std::string::npos && !stop.is_cancelled()) {
        const std::string line = pending.substr(0, end);
        pending.erase(0, end + 1);
        run_line(line, stop);
      }
    }
    // A last line without a trailing break still runs once the input has ended.
    if (!pending.empty() && !stop.is_cancelled()) run_line(pending, stop);
  }
  ::close(wake[0]);
  ::close(wake[1]);
}

}  // namespace quenzil::app
