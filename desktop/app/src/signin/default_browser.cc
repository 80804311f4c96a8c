#include "app/signin/default_browser.h"

#include <string>

#include "app/desktop/detached_program.h"

namespace quenzil::app {

base::Status open_in_default_browser(std::string_view url, const std::string& opener) {
  // The browser may run in the opener's place for as long as the user keeps
  // it open: it is started detached, never waited for.
  const base::Status started = start_detached_program(opener, {std::string(url)});
  if (!started) return base::fail("could not open the browser: " + started.error().message());
  return {};
}

}  // namespace quenzil::app
