// quenzil-browser-host: the browser test host as a program (see
// browser_test_host.h). Prints one JSON line with its addresses and the test
// account, then serves until SIGINT, SIGTERM or the end of its standard
// input (the test that started it went away).
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <array>
#include <iostream>
#include <string_view>

#include "base/rt/named_thread.h"
#include "testing/browser_host/browser_test_host.h"
#include "testing/seed_file.h"

namespace {

constexpr const char* kUsage =
    "usage: quenzil-browser-host --dist DIR [--seed FILE]\n"
    "  --dist DIR    the built web interface (index.html, assets/)\n"
    "  --seed FILE   the test server's drive (see testing/seed_file.h)\n"
    "The data folder, the default sync folder and the autostart entry follow\n"
    "XDG_DATA_HOME, HOME and XDG_CONFIG_HOME: point them at a test folder.\n";

// Sends SIGTERM to this process when standard input ends; `stop_fd` ending
// (its writer closing) ends the watch without a signal.
void watch_stdin(int stop_fd) {
  std::array<pollfd, 2> fds{pollfd{STDIN_FILENO, POLLIN, 0}, pollfd{stop_fd, POLLIN, 0}};
  std::array<char, 256> sink{};
  while (true) {
    if (::poll(fds.data(), fds.size(), -1) < 0) continue;
    if (fds[1].revents != 0) return;
    if (fds[0].revents != 0 && ::read(STDIN_FILENO, sink.data(), sink.size()) <= 0) {
      ::kill(::getpid(), SIGTERM);
      return;
    }
  }
}

}  // namespace

int main(int argc, char** argv) {
  quenzil::testkit::BrowserTestHostOptions options;
  for (int i = 1; i < argc; ++i) {
    const std::string_view flag = argv[i];
    if (flag == "--dist" && i + 1 < argc) {
      options.dist_dir = argv[++i];
    } else if (flag == "--seed" && i + 1 < argc) {
      options.seed = [path = std::filesystem::path(argv[++i])](quenzil::testkit::DriveModel& model) {
        return quenzil::testkit::load_seed_file(model, path);
      };
    } else {
      std::cerr << kUsage;
      return flag == "--help" ? 0 : 2;
    }
  }
  if (options.dist_dir.empty()) {
    std::cerr << kUsage;
    return 2;
  }
  // Every thread inherits the mask, so the signals wait for sigwait below.
  sigset_t stop_signals;
  sigemptyset(&stop_signals);
  sigaddset(&stop_signals, SIGINT);
  sigaddset(&stop_signals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);
  signal(SIGPIPE, SIG_IGN);

  auto host = quenzil::testkit::BrowserTestHost::start(options);
  if (!host) {
    std::cerr << "quenzil-browser-host: " << quenzil::base::format_error_chain(host.error()) << "\n";
    return 1;
  }
  std::cout << (*host)->info().dump() << std::endl;

  int stop_pipe[2];
  if (::pipe(stop_pipe) != 0) return 1;
  quenzil::rt::NamedThread watcher("stdin-watch", [fd = stop_pipe[0]](const quenzil::rt::CancelToken&) {
    watch_stdin(fd);
  });
  int signal_number = 0;
  sigwait(&stop_signals, &signal_number);
  ::close(stop_pipe[1]);
  // The watcher only waits for standard input to close: nothing to report.
  quenzil::base::ignore_result(watcher.join());
  ::close(stop_pipe[0]);
  (*host)->stop();
  return 0;
}
