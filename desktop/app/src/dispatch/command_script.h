// Command lines for a host without a window: `quenzil-synctool app` reads
// them from --script FILE or its standard input, the browser test host
// from its requests. Each line goes through dispatch_command exactly as a
// window's call would, and its answer comes back as one JSON line:
//
//   NAME [ARGS_JSON]        {"command":NAME,"ok":RESULT} or {"command":NAME,"err":TEXT}
//   sleep MS                waits MS milliseconds
//   wait-event NAME [SECS]  waits (30 s unless SECS) for the next event NAME;
//                           {"script":"wait-event NAME","err":"no NAME event within SECS s"}
//                           when none comes
//
// Blank lines and lines starting with "#" are skipped. A line that cannot be
// read answers {"script":LINE,"err":TEXT}. A host may take lines of its own
// (ScriptShell::host_line). Lines run one after the other:
// each waits for its answer before the next is read.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include <nlohmann/json.hpp>

#include "app/src/desktop/launch_at_login.h"
#include "app/src/dispatch/event_board.h"
#include "app/src/state/app_handle.h"
#include "app/src/state/app_state.h"
#include "app/src/state/command_host.h"
#include "base/error.h"
#include "base/rt/cancel.h"

namespace quenzil::app {

struct CommandLine {
  std::string name;
  std::optional<nlohmann::ordered_json> args;
};
struct SleepLine {
  uint64_t ms = 0;
};
struct WaitEventLine {
  std::string name;
  uint64_t seconds = 30;
};
// A blank line or a comment.
struct NoLine {};
using ScriptLine = std::variant<NoLine, CommandLine, SleepLine, WaitEventLine>;

// Reads one line (without its line break). Errors: "invalid JSON arguments:
// <parser's text>", "sleep needs a number of milliseconds", "wait-event needs
// an event name and at most a number of seconds".
base::Result<ScriptLine> parse_script_line(std::string_view line);

// What the calls of a script reach outside the state: the shell's parts of
// every line's CommandHost (window label "main", no windows to show).
struct ScriptShell {
  // Events to the page; must note them on `events` for wait-event lines.
  std::shared_ptr<AppHandle> app;
  std::shared_ptr<EventBoard> events;
  std::function<base::Status(const std::filesystem::path&)> open_folder;
  std::shared_ptr<LaunchAtLogin> launch_at_login;
  // "quit": ends the host (its own stop path); the error when it cannot.
  std::function<base::Status(int)> exit;
  // Lines of the host's own, tried before the lines above: the answer line
  // of one it takes, none for every other line. May be empty.
  std::function<std::optional<std::string>(std::string_view line)> host_line;
};

class CommandScript {
 public:
  // `print` writes one output line (the host serialises it with its event
  // lines). Everything must outlive the script.
  CommandScript(const AppState& state, ScriptShell shell, std::function<void(std::string)> print);

  // Runs one line and prints what it answers; returns once it is done, or
  // when `stop` ends (an answer that comes later is dropped).
  void run_line(std::string_view line, const rt::CancelToken& stop);

  // Runs every line read from `fd` (a file or standard input) until its
  // end or until `stop` ends; `stop` also ends a read that waits for input.
  // The fd is not closed.
  void run_lines(int fd, const rt::CancelToken& stop);

 private:
  void run_command(const CommandLine& line, const rt::CancelToken& stop);

  const AppState& state_;
  ScriptShell shell_;
  std::function<void(std::string)> print_;
};

}  // namespace quenzil::app
