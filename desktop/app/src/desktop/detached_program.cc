/*
 * Starts a program detached by forking twice. The PATH lookup and argv are prepared in the parent,
 * since the children may only make async-signal-safe calls. An intermediate child forks the
 * program and exits at once, and the parent reaps only that child. The parent then reads a
 * close-on-exec pipe: end of file means the exec succeeded, while a whole int is the errno of a
 * failed exec or second fork.
 */
#include "app/src/desktop/detached_program.h"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string_view>

namespace quenzil::app {
namespace {

// The program's path, found before forking: the children may only make
// async-signal-safe calls.
std::optional<std::string> resolve(const std::string& program) {
  // A name holding "/" is used as given; a missing file is reported by execve through the pipe.
  if (program.find('/') != std::string::npos) return program;
  const char* path = std::getenv("PATH");
  // An unset PATH falls back to this fixed list.
  std::string_view dirs = path ? path : "/usr/local/bin:/usr/bin:/bin";
  while (true) {
    const size_t colon = dirs.find(':');
    const std::string_view dir = dirs.substr(0, colon);
    // Empty entries, as in "a::b" or a trailing ":", are skipped rather than meaning the current
    // folder.
    if (!dir.empty()) {
      std::string candidate = std::string(dir) + "/" + program;
      if (::access(candidate.c_str(), X_OK) == 0) return candidate;
    }
    // After the last entry, the lookup has found nothing, which the caller reports as ENOENT.
    if (colon == std::string_view::npos) return std::nullopt;
    dirs.remove_prefix(colon + 1);
  }
}

// The int is retried only on EINTR; any other write failure is dropped.
void write_errno(int fd, int error) {
  while (::write(fd, &error, sizeof error) < 0 && errno == EINTR) {
  }
}

base::Status os_error(int error) { return base::fail(std::strerror(error)); }

}  // namespace

base::Status start_detached_program(const std::string& program, const std::vector<std::string>& args) {
  const std::optional<std::string> path = resolve(program);
  if (!path) return os_error(ENOENT);
  // argv[0] is the name as given, not the resolved path.
  std::vector<std::string> words = {program};
  words.insert(words.end(), args.begin(), args.end());
  std::vector<char*> argv;
  // argv points into the strings' buffers, so `words` must not change until execve.
  for (std::string& word : words) argv.push_back(word.data());
  argv.push_back(nullptr);

  // The descriptors dup2 makes from null_fd do not close on exec, while null_fd itself does.
  const int null_fd = ::open("/dev/null", O_RDWR | O_CLOEXEC);
  if (null_fd < 0) return os_error(errno);
  // The started program's exec failure comes back here; a successful exec
  // closes the pipe empty.
  int report[2];
  if (::pipe2(report, O_CLOEXEC) != 0) {
    const int error = errno;
    ::close(null_fd);
    return os_error(error);
  }
  const pid_t child = ::fork();
  if (child == 0) {
    ::close(report[0]);
    // The program is the intermediate child's child, and the intermediate exits at once, so the
    // program is never ours to reap.
    const pid_t started = ::fork();
    if (started == 0) {
      ::setsid();
      ::dup2(null_fd, STDIN_FILENO);
      ::dup2(null_fd, STDOUT_FILENO);
      ::execve(path->c_str(), argv.data(), environ);
      // This point is reached only when execve failed; 127 is the conventional exit code for that.
      write_errno(report[1], errno);
      ::_exit(127);
    }
    if (started < 0) write_errno(report[1], errno);
    ::_exit(0);
  }
  // errno is saved before the close calls can change it.
  const int fork_error = errno;
  ::close(report[1]);
  ::close(null_fd);
  if (child < 0) {
    ::close(report[0]);
    return os_error(fork_error);
  }
  // The intermediate child exits promptly, so this wait does not block on the started program.
  while (::waitpid(child, nullptr, 0) < 0 && errno == EINTR) {
  }
  int error = 0;
  ssize_t got = 0;
  do {
    got = ::read(report[0], &error, sizeof error);
  } while (got < 0 && errno == EINTR);
  ::close(report[0]);
  // A whole int means failure; zero bytes means the last write end closed at a successful exec.
  if (got == static_cast<ssize_t>(sizeof error)) return os_error(error);
  return {};
}

}  // namespace quenzil::app
