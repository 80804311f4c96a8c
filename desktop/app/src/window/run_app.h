// The window program from start to end: logging into the data folder's log
// file, the program's configuration built on a thread with an 8 MiB stack,
// the shell with its hidden window "main", the application's state, the
// set-up steps in their order (single instance, tray, status task, eviction
// sweeper, network watch, start-up task) and the GTK main loop until the
// application is asked to end. `quenzil`'s main calls it and nothing else.
#pragma once

namespace quenzil::app {

// The process's exit code: the one the quit asked for (0), or 101 on a
// fatal start-up failure, with its message on standard error: "unable to
// create thread with 8MiB stack", the context's construction failing,
// "error while building Quenzil: ..." (no display), "Failed to setup app:
// ..." (the tray). A second instance ends inside with code 0.
int run_app(int argc, char** argv);

}  // namespace quenzil::app
