// Waiting, bounded, for a file that another process writes: a program a
// test starts detached (a fake xdg-open) reports what it was given by
// renaming a file into place. Woken by the folder's changes, not by polling
// a clock.
#pragma once

#include <chrono>
#include <filesystem>

#include "testing/child_process.h"

namespace quenzil::testkit {

// Whether `path` exists within `timeout`; its folder must exist. Writers
// should rename the file into place so that it is seen whole.
bool await_file(const std::filesystem::path& path, std::chrono::milliseconds timeout = kChildWait);

}  // namespace quenzil::testkit
