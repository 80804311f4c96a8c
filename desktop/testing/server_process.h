// A program started as a child process with its stdout on a pipe, for tests
// that run a built server (quenzil-test-server) as a separate process: they
// read the URL it prints, talk to it, signal it and wait for its exit. The
// child is killed and reaped when the object goes away.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

namespace quenzil::testkit {

class ServerProcess {
 public:
  // Starts `program` with `args`; started() says whether that worked.
  ServerProcess(const std::string& program, const std::vector<std::string>& args);
  ~ServerProcess();
  ServerProcess(const ServerProcess&) = delete;
  ServerProcess& operator=(const ServerProcess&) = delete;

  bool started() const { return pid_ > 0 && pidfd_ >= 0; }

  // The next line the program prints, waiting at most `wait`.
  std::optional<std::string> first_line(std::chrono::milliseconds wait = kDefaultWait);

  void signal(int number);

  // The exit code once the program ended, waiting at most `wait`; none if it
  // did not end or was killed by a signal.
  std::optional<int> wait_exit(std::chrono::milliseconds wait = kDefaultWait);

  static constexpr std::chrono::milliseconds kDefaultWait{20'000};

 private:
  pid_t pid_ = -1;
  int pidfd_ = -1;
  int stdout_ = -1;
  std::optional<int> exit_code_;
};

}  // namespace quenzil::testkit
