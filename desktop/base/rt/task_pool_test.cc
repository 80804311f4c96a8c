/*
 * Exercises TaskPool through submit and spawn: results of plain, fallible and void tasks,
 * exceptions turned into worker failures, two tasks running at once, destruction from inside a
 * task, and a destructor that drains the queue.
 */
#include "base/rt/task_pool.h"

#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>
#include <string>

#include "base/rt/notify.h"

namespace quenzil::rt {
namespace {

TEST(TaskPool, GivesEachTasksResult) {
  TaskPool pool("qz-test", 2);
  Task<int> plain = pool.submit([] { return 7; });
  // A callable giving Result<std::string> yields Task<std::string>, not a Task of a Result.
  Task<std::string> fallible = pool.submit([]() -> base::Result<std::string> {
    return base::fail("not signed in");
  });
  Task<void> nothing = pool.submit([] {});
  EXPECT_EQ(plain.wait(), 7);
  const auto failed = fallible.wait();
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().message(), "not signed in");
  EXPECT_TRUE(nothing.wait());
}

TEST(TaskPool, AnEscapingExceptionBecomesTheWorkerFailureError) {
  TaskPool pool("qz-test", 1);
  Task<int> thrown = pool.submit([]() -> int { throw std::runtime_error("disk on fire"); });
  const auto result = thrown.wait();
  ASSERT_FALSE(result);
  EXPECT_EQ(base::format_error_chain(result.error()), "blocking worker failed: disk on fire");
  // The worker survived it.
  EXPECT_EQ(pool.submit([] { return 1; }).wait(), 1);
}

TEST(TaskPool, RunsTasksSideBySideUpToItsWorkers) {
  TaskPool pool("qz-test", 2);
  Notify a_started;
  Notify b_started;
  // Each task waits for the other: both must run at once.
  Task<void> a = pool.submit([&] {
    a_started.notify_one();
    b_started.wait();
  });
  Task<void> b = pool.submit([&] {
    b_started.notify_one();
    a_started.wait();
  });
  EXPECT_TRUE(a.wait());
  EXPECT_TRUE(b.wait());
}

TEST(TaskPool, ThePoolMayGoFromInsideOneOfItsOwnTasks) {
  // The task must be able to hold the last reference, so the pool lives behind a shared_ptr.
  auto pool = std::make_shared<TaskPool>("qz-test", 1);
  Notify done;
  pool->spawn([pool_ref = pool, &done]() mutable {
    pool_ref.reset();  // may be the last reference once the owner let go
    done.notify_one();
  });
  // Once this goes, the task's copy may be the last: the destructor then runs on the pool's own
  // worker, which detaches itself instead of joining itself.
  pool.reset();
  // The 20-second bound turns a hang into a failure.
  EXPECT_EQ(done.wait_for(base::system_clock(), 20'000), NotifyWait::kNotified);
}

TEST(TaskPool, DestroyingThePoolFinishesWhatWasQueued) {
  int ran = 0;
  {
    TaskPool pool("qz-test", 1);
    // The single worker runs the ten tasks one by one; the destructor lets it empty the queue
    // before joining, so ran reaches 10.
    for (int i = 0; i < 10; ++i) pool.spawn([&] { ++ran; });
  }
  EXPECT_EQ(ran, 10);
}

}  // namespace
}  // namespace quenzil::rt
