// Carrying work to the GTK main thread: every GTK and WebKit call of the
// program runs there. Posting never waits for the main thread.
#pragma once

#include <functional>

namespace quenzil::app {

// Runs `work` on the thread that runs the default main context: at once
// when called there, else at its next iteration.
void run_on_main_thread(std::function<void()> work);

}  // namespace quenzil::app
