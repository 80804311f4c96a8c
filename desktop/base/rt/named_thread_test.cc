/*
 * Checks that a NamedThread runs under its name, that join gives the body's Status, that
 * destruction stops a body waiting on its token, and that an escaping exception becomes the
 * worker-failure error.
 */
#include "base/rt/named_thread.h"

#include <pthread.h>

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

#include "base/rt/notify.h"

namespace quenzil::rt {
namespace {

std::string current_thread_name() {
  // Sixteen bytes hold the fifteen name bytes Linux keeps plus the terminator.
  char name[16] = {};
  pthread_getname_np(pthread_self(), name, sizeof name);
  return name;
}

TEST(NamedThread, RunsUnderItsNameAndGivesTheBodysResult) {
  std::string seen;
  NamedThread thread("qz-daemon", [&](const CancelToken&) -> base::Status {
    seen = current_thread_name();
    return base::fail("daemon could not start");
  });
  const base::Status outcome = thread.join();
  EXPECT_EQ(seen, "qz-daemon");
  ASSERT_FALSE(outcome);
  EXPECT_EQ(outcome.error().message(), "daemon could not start");
}

TEST(NamedThread, DestroyingItStopsABodyThatWaitsOnItsToken) {
  bool ended = false;
  {
    // Nothing ever notifies `never`, so only the destructor's stop request can end this wait;
    // without it the scope's end would hang in join.
    NamedThread thread("qz-sleeper", [&](const CancelToken& stop) {
      Notify never;
      ended = never.wait(stop) == NotifyWait::kCancelled;
    });
  }
  EXPECT_TRUE(ended);
}

TEST(NamedThread, AnEscapingExceptionBecomesTheWorkerFailureError) {
  NamedThread thread("qz-thrower", [](const CancelToken&) -> base::Status {
    throw std::runtime_error("boom");
  });
  const base::Status outcome = thread.join();
  ASSERT_FALSE(outcome);
  EXPECT_EQ(base::format_error_chain(outcome.error()), "blocking worker failed: boom");
}

}  // namespace
}  // namespace quenzil::rt
