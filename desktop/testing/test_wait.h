// The bound of a test's wait for something that is to happen (an event, a
// request, a line, a file, a process's end): as long as a test may run, as
// CTest ends a test executable's shard at 300 s. A test that is well ends its
// wait as soon as the condition holds; on a machine busy with other builds it
// may take many times longer than on a quiet one, and a shorter bound would
// fail it for that. A wait for something that must NOT happen is not bounded
// by this: such a test checks what its own steps caused instead.
#pragma once

#include <chrono>

namespace quenzil::testkit {

inline constexpr std::chrono::milliseconds kTestWait{240'000};

}  // namespace quenzil::testkit
