#include "app/src/window/main_thread.h"

#include <glib.h>
#include <unistd.h>

namespace quenzil::app {

namespace {

// The process's first thread has the process's own id.
bool on_main_thread() { return ::gettid() == ::getpid(); }

}  // namespace

void run_on_main_thread(std::function<void()> work) {
  GMainContext* main = g_main_context_default();
  // Start-up code and the loop's own handlers call here directly: the main
  // thread may take the context (it holds it already, or none does).
  if (on_main_thread() && g_main_context_acquire(main)) {
    work();
    g_main_context_release(main);
    return;
  }
  // Queued, never run on the calling thread: g_main_context_invoke would run
  // it on a worker whenever the context is free (the main thread between
  // two iterations, or before its loop starts), GTK and WebKit calls and all.
  g_idle_add_full(
      G_PRIORITY_DEFAULT,
      [](gpointer data) -> gboolean {
        (*static_cast<std::function<void()>*>(data))();
        return G_SOURCE_REMOVE;
      },
      new std::function<void()>(std::move(work)),
      [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
}

}  // namespace quenzil::app
