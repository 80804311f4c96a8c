// The window program from start to end: its command line (--data-dir), logging
// into the data folder's log file, the single-instance guard before anything
// else is built (a second start hands over and ends there), the program's
// configuration built on a thread with an 8 MiB stack, the shell with its
// hidden window "main", the application's state, the set-up steps in their
// order (tray, status task, eviction sweeper, network watch, start-up task)
// and the GTK main loop until the application is asked to end: by the quit
// command, the tray's menu, or SIGTERM, SIGINT or SIGHUP (a desktop's
// logout), all alike. `quenzil`'s main calls it and nothing else.
#pragma once

#include <functional>
#include <memory>

namespace quenzil::app {

class GtkShell;

// What a test build of the program adds to it (the page driver of the
// window's end-to-end test); the program itself runs without.
struct ProgramHooks {
  // On the main thread once the set-up has run, before the main loop.
  std::function<void(std::shared_ptr<GtkShell>)> on_running;
};

// The process's exit code: 0 after a quit or a stop signal; 2 for a command
// line it does not take ("quenzil: error: ..." and the usage on standard
// error); 101 on a fatal start-up failure, with its message on standard
// error: "unable to create thread with 8MiB stack", the context's
// construction failing, "error while building Quenzil: ..." (no display),
// "Failed to setup app: ..." (the tray). A second instance ends inside with
// code 0. A data folder that cannot be made is no failure: the program logs
// to standard output and runs without saving anything there.
int run_app(int argc, char** argv, const ProgramHooks& hooks = {});

}  // namespace quenzil::app
