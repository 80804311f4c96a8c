// Crashes a write at each of its file-system calls in turn, for the tests
// that show a file holds its old bytes or its new ones whatever moment a
// crash picks (the atomic writes of the client's files, the part file of a
// download).
//
//   crash_at_each_call(real, prepare, [&](base::FileSystem& fs) { return save(fs).has_value(); },
//                      [&](bool written) { EXPECT_EQ(load(), written ? new_bytes : old_bytes); });
#pragma once

#include <functional>

#include "base/file_system.h"

namespace quenzil::testkit {

// For crash point 1, 2, ...: `prepare` sets the scene on `real`; `write`
// runs through a fresh FaultInjectingFileSystem over `real` whose calls fail
// from that point on (the process died there); the disk then keeps only what
// was made durable (simulate_crash); and `check` looks at what survived,
// told whether `write` reported success. Each run is traced with its crash
// point. Ends after the first run that no crash cut short, and returns how
// many calls that run made.
int crash_at_each_call(base::FileSystem& real, const std::function<void()>& prepare,
                       const std::function<bool(base::FileSystem& fs)>& write,
                       const std::function<void(bool written)>& check);

}  // namespace quenzil::testkit
