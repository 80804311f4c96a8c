/*
 * Starts programs with posix_spawn for tests and watches them with bounded waits. ChildProcess
 * holds a started program's stdout pipe, an optional socket feeding its stdin, and a pidfd.
 * first_line and write_line talk to the program, wait_exit polls the pidfd before reaping, and the
 * destructor kills and reaps whatever was not reaped. run_process spawns a program, drains stdout
 * and stderr together until both close or the deadline passes, then kills it on timeout and reaps
 * it. The pipes, the socket and the stderr file are opened close-on-exec, and spawn's dup2 actions
 * hand the chosen ones to the program as its standard streams.
 */
#include "testing/child_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cerrno>

// Every spawned program gets the test's own environment unchanged.
extern char** environ;

namespace quenzil::testkit {
namespace {

using SteadyClock = std::chrono::steady_clock;

// Spawns `program` with the given descriptors as its stdin, stdout and
// stderr (-1: /dev/null for stdin, inherited for the others).
pid_t spawn(const std::string& program, const std::vector<std::string>& args, int in, int out, int err) {
  // argv[0] is the program path itself; the strings are copied because posix_spawn takes non-const
  // char* while the arguments are const.
  std::vector<std::string> copies;
  copies.push_back(program);
  copies.insert(copies.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (auto& arg : copies) argv.push_back(arg.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (in >= 0) {
    posix_spawn_file_actions_adddup2(&actions, in, STDIN_FILENO);
  } else {
    // Opening /dev/null instead of inheriting means a program that reads stdin sees end of file at
    // once, rather than the test's own input.
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  }
  if (out >= 0) posix_spawn_file_actions_adddup2(&actions, out, STDOUT_FILENO);
  if (err >= 0) posix_spawn_file_actions_adddup2(&actions, err, STDERR_FILENO);
  pid_t pid = -1;
  // posix_spawn returns an error number rather than -1, so any failure is mapped to pid -1 and
  // callers test pid > 0; the path is used as given, with no PATH search.
  if (posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), environ) != 0) pid = -1;
  posix_spawn_file_actions_destroy(&actions);
  return pid;
}

// A pidfd becomes readable when the process ends, which poll can wait for
// with a bound (glibc 2.36's pidfd_open lacks C linkage in C++).
int open_pidfd(pid_t pid) { return static_cast<int>(syscall(SYS_pidfd_open, pid, 0)); }

// Clamped at 0 because a negative poll timeout waits forever: a deadline 5 ms past gives -5, which
// becomes 0, and poll returns at once.
int remaining_ms(SteadyClock::time_point deadline) {
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - SteadyClock::now());
  return left.count() < 0 ? 0 : static_cast<int>(left.count());
}

int exit_code_of(int status) { return WIFEXITED(status) ? WEXITSTATUS(status) : -1; }

}  // namespace

ChildProcess::ChildProcess(const std::string& program, const std::vector<std::string>& args)
    : ChildProcess(program, args, Options{}, -1) {}

ChildProcess::ChildProcess(const std::string& program, const std::vector<std::string>& args, Options options)
    : ChildProcess(program, args, options, -1) {}

ChildProcess::ChildProcess(const std::string& program, const std::vector<std::string>& args,
                           const std::filesystem::path& stderr_file)
    : ChildProcess(program, args, Options{},
                   open(stderr_file.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600)) {}

ChildProcess::ChildProcess(const std::string& program, const std::vector<std::string>& args, Options options,
                           int err) {
  int fds[2];
  // A socket pair rather than a pipe: writing to a program that has ended
  // then fails instead of raising SIGPIPE in the test.
  int input[2] = {-1, -1};
  // If the pipe fails nothing is spawned, pid_ stays -1 and started() is false.
  if (pipe2(fds, O_CLOEXEC) == 0) {
    if (!options.stdin_pipe || socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, input) == 0) {
      // input[0] is -1 without stdin_pipe, which makes spawn open /dev/null instead.
      pid_ = spawn(program, args, input[0], fds[1], err);
      // The parent drops the program's end so that closing stdin_ later gives the program end of
      // file.
      if (input[0] >= 0) close(input[0]);
      stdin_ = input[1];
    }
    // Without closing the parent's write end, read would never return 0 after the program exits,
    // and first_line would wait out its whole timeout.
    close(fds[1]);
    stdout_ = fds[0];
    // A failed pidfd_open leaves pidfd_ at -1, so started() is false even though the program runs;
    // the destructor still kills it.
    if (pid_ > 0) pidfd_ = open_pidfd(pid_);
  }
  // The program holds its own duplicate after spawn, so the parent's copy is no longer needed.
  if (err >= 0) close(err);
}

ChildProcess::~ChildProcess() {
  // Kill then wait so no zombie is left; a reaped pid is skipped because the number may already
  // belong to another process.
  if (pid_ > 0 && !reaped_) {
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
  }
  if (stdout_ >= 0) close(stdout_);
  if (stdin_ >= 0) close(stdin_);
  if (pidfd_ >= 0) close(pidfd_);
}

std::optional<std::string> ChildProcess::first_line(std::chrono::milliseconds timeout) {
  const auto deadline = SteadyClock::now() + timeout;
  std::string line;
  char c = 0;
  for (;;) {
    // One byte per read, so nothing past the newline is consumed and the next call begins at the
    // next line; a single deadline covers all bytes.
    pollfd fd{stdout_, POLLIN, 0};
    // A timeout or poll error returns none without setting output_closed_, since more output may
    // still come.
    if (poll(&fd, 1, remaining_ms(deadline)) <= 0) return std::nullopt;
    if (read(stdout_, &c, 1) != 1) {
      output_closed_ = true;
      return std::nullopt;
    }
    if (c == '\n') return line;
    line.push_back(c);
  }
}

bool ChildProcess::write_line(std::string_view line) {
  // Without stdin_pipe there is no socket to write to.
  if (stdin_ < 0) return false;
  std::string rest(line);
  rest.push_back('\n');
  std::string_view left = rest;
  while (!left.empty()) {
    // MSG_NOSIGNAL turns a write to an ended program into an error instead of SIGPIPE; send may
    // take only part, so the loop sends the rest.
    const ssize_t written = send(stdin_, left.data(), left.size(), MSG_NOSIGNAL);
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) return false;
    left.remove_prefix(static_cast<size_t>(written));
  }
  return true;
}

void ChildProcess::signal(int number) {
  if (pid_ > 0 && !reaped_) kill(pid_, number);
}

std::optional<int> ChildProcess::wait_exit(std::chrono::milliseconds timeout) {
  if (!started() || reaped_) return std::nullopt;
  pollfd fd{pidfd_, POLLIN, 0};
  // The pidfd becomes readable only once the program has ended, so the blocking waitpid below
  // returns at once.
  if (poll(&fd, 1, static_cast<int>(timeout.count())) <= 0) return std::nullopt;
  int status = 0;
  if (waitpid(pid_, &status, 0) != pid_) return std::nullopt;
  // Set even for a death by signal, so the destructor never signals a reaped pid.
  reaped_ = true;
  if (!WIFEXITED(status)) return std::nullopt;
  return WEXITSTATUS(status);
}

ProcessResult run_process(const std::string& program, const std::vector<std::string>& args,
                          std::chrono::milliseconds timeout) {
  ProcessResult result;
  int out[2], err[2];
  // Any setup failure returns exit_code -1 with empty output.
  if (pipe2(out, O_CLOEXEC) != 0) return result;
  if (pipe2(err, O_CLOEXEC) != 0) {
    close(out[0]);
    close(out[1]);
    return result;
  }
  const pid_t pid = spawn(program, args, -1, out[1], err[1]);
  // The parent's write ends must go, or reads would never reach end of file.
  close(out[1]);
  close(err[1]);
  // Both pipes are drained together so a program filling one cannot stall.
  const auto deadline = SteadyClock::now() + timeout;
  std::array<pollfd, 2> fds{pollfd{out[0], POLLIN, 0}, pollfd{err[0], POLLIN, 0}};
  std::array<std::string*, 2> sinks{&result.out, &result.err};
  // A failed spawn skips the read loop entirely.
  int open_pipes = pid > 0 ? 2 : 0;
  bool timed_out = false;
  while (open_pipes > 0) {
    const int ready = poll(fds.data(), fds.size(), remaining_ms(deadline));
    // A poll error is treated like running out of time.
    if (ready <= 0) {
      timed_out = true;
      break;
    }
    for (size_t i = 0; i < fds.size(); ++i) {
      // revents also reports a hangup; read then returns 0 and the pipe is marked closed.
      if (fds[i].fd < 0 || fds[i].revents == 0) continue;
      char buffer[4096];
      const ssize_t n = read(fds[i].fd, buffer, sizeof buffer);
      if (n > 0) {
        sinks[i]->append(buffer, static_cast<size_t>(n));
      } else {
        fds[i].fd = -1;  // poll skips negative descriptors
        --open_pipes;
      }
    }
  }
  close(out[0]);
  close(err[0]);
  if (pid <= 0) return result;
  // Only a program still running at the deadline is killed; waitpid then reaps it.
  if (timed_out) kill(pid, SIGKILL);
  int status = 0;
  waitpid(pid, &status, 0);
  // A timeout reports -1 even if the program happened to exit normally in between.
  result.exit_code = timed_out ? -1 : exit_code_of(status);
  return result;
}

}  // namespace quenzil::testkit
