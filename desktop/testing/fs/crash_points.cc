/*
 * Runs a write over and over, crashing it one file-system call later each run, and checks what
 * survives each crash. It stops at the first run that finishes before its crash point.
 */
#include "testing/fs/crash_points.h"

#include <gtest/gtest.h>

#include <cerrno>

#include "testing/fs/fault_injecting_file_system.h"

namespace quenzil::testkit {

int crash_at_each_call(base::FileSystem& real, const std::function<void()>& prepare,
                       const std::function<bool(base::FileSystem& fs)>& write,
                       const std::function<void(bool written)>& check) {
  // Far more calls than any write the client makes: a bound, not a goal.
  constexpr int kMostCalls = 10'000;
  for (int crash_at = 1; crash_at <= kMostCalls; ++crash_at) {
    SCOPED_TRACE(testing::Message() << "crash at call " << crash_at);
    prepare();
    FaultInjectingFileSystem faulty(real);
    faulty.fail_from_call(crash_at, EIO);
    const bool written = write(faulty);
    // Read before simulate_crash clears the faults. Fewer calls than crash_at means the fault
    // never fired, so this run went all the way through.
    const int calls = faulty.total_calls();
    faulty.simulate_crash();
    check(written);
    if (calls < crash_at) {
      EXPECT_TRUE(written) << "the write failed without a crash";
      return calls;
    }
  }
  ADD_FAILURE() << "the write was still calling after " << kMostCalls << " calls";
  return kMostCalls;
}

}  // namespace quenzil::testkit
