#include "app/signin/default_browser.h"

#include <spawn.h>
#include <sys/wait.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <thread>

extern char** environ;

namespace quenzil::app {

base::Status open_in_default_browser(std::string_view url, const std::string& opener) {
  std::string program = opener;
  std::string argument(url);
  char* argv[] = {program.data(), argument.data(), nullptr};
  pid_t child = -1;
  if (const int error = ::posix_spawnp(&child, program.c_str(), nullptr, nullptr, argv, environ);
      error != 0) {
    return base::fail(std::string("could not open the browser: ") + std::strerror(error));
  }
  std::thread([child] {
    int status = 0;
    while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
  }).detach();
  return {};
}

}  // namespace quenzil::app
