// Built programs run as separate processes, for tests that check them from
// outside: a server left running while a test talks to it (the standalone
// quenzil-test-server), or a tool run to completion with its output captured
// (quenzil-synctool). Every wait is bounded.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "testing/test_wait.h"

namespace quenzil::testkit {

// How long a test waits for a program to print, end or make a file.
inline constexpr std::chrono::milliseconds kChildWait = kTestWait;

// A running program with its stdout on a pipe (and, when asked, its stdin
// fed by the test); killed and reaped when the object goes, unless it has ended
// already.
class ChildProcess {
 public:
  struct Options {
    // Its stdin a connection that write_line feeds; else /dev/null.
    bool stdin_pipe = false;
  };
  ChildProcess(const std::string& program, const std::vector<std::string>& args);
  ChildProcess(const std::string& program, const std::vector<std::string>& args, Options options);
  // The same with the program's stderr appended to the file `stderr_file`
  // (made when missing) instead of the test's own.
  ChildProcess(const std::string& program, const std::vector<std::string>& args,
               const std::filesystem::path& stderr_file);
  ~ChildProcess();
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  bool started() const { return pid_ > 0 && pidfd_ >= 0; }
  // The next line the program prints, without its newline; none when the
  // program closes its output or prints no whole line within `timeout`.
  std::optional<std::string> first_line(std::chrono::milliseconds timeout = kChildWait);
  // Writes `line` and a newline to the program's stdin (Options::stdin_pipe);
  // whether all of it was written.
  bool write_line(std::string_view line);
  // Whether first_line found the program's output closed (it ended, or
  // closed its stdout): no line will come any more.
  bool output_closed() const { return output_closed_; }
  void signal(int number);
  // The exit code once the program ended; none if it did not end within
  // `timeout` or was killed by a signal.
  std::optional<int> wait_exit(std::chrono::milliseconds timeout = kChildWait);

 private:
  // Takes `err` (-1: the test's own stderr) and closes it once spawned.
  ChildProcess(const std::string& program, const std::vector<std::string>& args, Options options, int err);

  pid_t pid_ = -1;
  int pidfd_ = -1;
  int stdout_ = -1;
  int stdin_ = -1;
  bool reaped_ = false;
  bool output_closed_ = false;
};

struct ProcessResult {
  int exit_code = -1;  // -1: not started, killed by a signal, or out of time
  std::string out;
  std::string err;
};

// Runs the program to its end with stdin empty, capturing stdout and stderr;
// a program still running after `timeout` is killed.
ProcessResult run_process(const std::string& program, const std::vector<std::string>& args,
                          std::chrono::milliseconds timeout = kChildWait);

}  // namespace quenzil::testkit
