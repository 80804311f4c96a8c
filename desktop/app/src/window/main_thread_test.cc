// run_on_main_thread against the real default main context: work posted
// from a worker runs on the main thread, whether the main thread holds the
// context (as the program's loop does) or not (before its loop starts, or
// between two iterations pumped one at a time); work posted on the main
// thread runs at once.
#include "app/src/window/main_thread.h"

#include <glib.h>

#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "testing/test_wait.h"

namespace quenzil::app {
namespace {

// Where each posted piece of work ran, in the order they ran.
class RunLog {
 public:
  void ran(int piece) {
    const std::lock_guard<std::mutex> lock(mutex_);
    pieces_.push_back(piece);
    threads_.push_back(std::this_thread::get_id());
  }
  std::vector<int> pieces() const {
    const std::lock_guard<std::mutex> lock(mutex_);
    return pieces_;
  }
  std::vector<std::thread::id> threads() const {
    const std::lock_guard<std::mutex> lock(mutex_);
    return threads_;
  }

 private:
  mutable std::mutex mutex_;
  std::vector<int> pieces_;
  std::vector<std::thread::id> threads_;
};

// Runs `loop` until it is quit, or for a test's whole wait.
void run_until_quit(GMainLoop* loop) {
  struct Bound {
    GMainLoop* loop;
    bool reached = false;
  } bound{loop};
  const guint timer = g_timeout_add(
      static_cast<guint>(::quenzil::testkit::kTestWait.count()),
      [](gpointer data) -> gboolean {
        auto& self = *static_cast<Bound*>(data);
        self.reached = true;
        g_main_loop_quit(self.loop);
        return G_SOURCE_REMOVE;
      },
      &bound);
  g_main_loop_run(loop);
  if (!bound.reached) g_source_remove(timer);
  EXPECT_FALSE(bound.reached) << "the loop was never quit";
}

TEST(MainThreadTest, WorkAWorkerPostsRunsOnTheMainThreadOnceItsLoopRuns) {
  struct Case {
    const char* name;
    bool main_holds_context;
  };
  for (const Case& c : {Case{"no thread holds the context", false}, Case{"the main thread holds it", true}}) {
    SCOPED_TRACE(c.name);
    if (c.main_holds_context) ASSERT_TRUE(g_main_context_acquire(nullptr));
    GMainLoop* loop = g_main_loop_new(nullptr, FALSE);
    RunLog log;
    std::thread worker([&] {
      for (int piece = 1; piece <= 3; ++piece) run_on_main_thread([&log, piece] { log.ran(piece); });
      run_on_main_thread([loop] { g_main_loop_quit(loop); });
    });
    worker.join();
    const bool ran_early = !log.pieces().empty();
    EXPECT_FALSE(ran_early) << "nothing runs on the worker, nor before the main loop";

    // The loop starts after the posts were made: they run there, in order.
    if (!ran_early) run_until_quit(loop);
    g_main_loop_unref(loop);
    // What the worker posted is done with, whatever ran.
    while (g_main_context_iteration(nullptr, FALSE)) {
    }
    if (c.main_holds_context) g_main_context_release(nullptr);

    EXPECT_EQ(log.pieces(), (std::vector<int>{1, 2, 3}));
    for (const std::thread::id thread : log.threads()) EXPECT_EQ(thread, std::this_thread::get_id());
  }
}

// Start-up code on the main thread, before any loop runs, is not kept
// waiting for one.
TEST(MainThreadTest, WorkPostedOnTheMainThreadRunsAtOnce) {
  for (const bool holds_context : {false, true}) {
    SCOPED_TRACE(holds_context ? "holding the context" : "no thread holds the context");
    if (holds_context) ASSERT_TRUE(g_main_context_acquire(nullptr));
    bool ran = false;
    run_on_main_thread([&ran] { ran = true; });
    if (holds_context) g_main_context_release(nullptr);
    EXPECT_TRUE(ran);
  }
}

}  // namespace
}  // namespace quenzil::app
