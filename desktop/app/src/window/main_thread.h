// Carrying work to the GTK main thread: every GTK and WebKit call of the
// program runs there. The main thread is the process's first thread, where
// the program initialises GTK and runs the default main context's loop.
// Posting never waits for the main thread.
#pragma once

#include <functional>

namespace quenzil::app {

// Runs `work` on the main thread: at once when called there (start-up code
// before the loop runs included), else queued on the default main context
// for the loop's next iteration, whether or not the loop runs yet. Never
// runs `work` on another thread, even while no thread holds the context.
void run_on_main_thread(std::function<void()> work);

}  // namespace quenzil::app
