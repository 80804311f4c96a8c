/*
 * Runs a program as a child through posix_spawn, with its stdout put on a pipe whose read end the
 * object keeps, and opens a pidfd for the child. first_line reads that pipe under poll, and
 * wait_exit polls the pidfd before reaping with waitpid. The destructor kills and reaps any child
 * that wait_exit has not reaped.
 */
#include "testing/server_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace quenzil::testkit {

ServerProcess::ServerProcess(const std::string& program, const std::vector<std::string>& args) {
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) return;
  std::vector<char*> argv;
  std::string path = program;
  argv.push_back(path.data());
  // argv takes non-const char*, so the path and arguments are copied into strings that outlive the
  // spawn call.
  std::vector<std::string> copies = args;
  for (auto& arg : copies) argv.push_back(arg.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
  if (posix_spawn(&pid_, path.c_str(), &actions, nullptr, argv.data(), environ) != 0) {
    pid_ = -1;
  }
  posix_spawn_file_actions_destroy(&actions);
  // The parent drops its write end so that, once the child has exited, a read gets end of file
  // instead of waiting.
  close(fds[1]);
  stdout_ = fds[0];
  // A pidfd becomes readable when the process ends, which poll can wait
  // for with a bound (glibc 2.36's pidfd_open lacks C linkage in C++).
  if (pid_ > 0) pidfd_ = static_cast<int>(syscall(SYS_pidfd_open, pid_, 0));
}

ServerProcess::~ServerProcess() {
  if (pid_ > 0 && !exit_code_) {
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
  }
  if (stdout_ >= 0) close(stdout_);
  if (pidfd_ >= 0) close(pidfd_);
}

std::optional<std::string> ServerProcess::first_line(std::chrono::milliseconds wait) {
  std::string line;
  char c = 0;
  for (;;) {
    pollfd fd{stdout_, POLLIN, 0};
    if (poll(&fd, 1, static_cast<int>(wait.count())) <= 0) return std::nullopt;
    // One byte at a time, so nothing after the newline is taken from the pipe. The wait bounds
    // each byte, not the whole line, and end of file drops any partial line.
    if (read(stdout_, &c, 1) != 1) return std::nullopt;
    if (c == '\n') return line;
    line.push_back(c);
  }
}

void ServerProcess::signal(int number) { kill(pid_, number); }

std::optional<int> ServerProcess::wait_exit(std::chrono::milliseconds wait) {
  pollfd fd{pidfd_, POLLIN, 0};
  if (poll(&fd, 1, static_cast<int>(wait.count())) <= 0) return std::nullopt;
  int status = 0;
  if (waitpid(pid_, &status, 0) != pid_) return std::nullopt;
  exit_code_ = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return exit_code_;
}

}  // namespace quenzil::testkit
