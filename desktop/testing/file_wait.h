// Waiting, bounded, for a file that another process writes: a program a
// test starts detached (a fake xdg-open) reports what it was given by
// renaming a file into place; a client brings a file into its sync folder;
// a program writes a line into its log. Woken by the folders' changes, not
// by polling a clock.
#pragma once

#include <chrono>
#include <filesystem>
#include <string_view>

#include "testing/child_process.h"

namespace quenzil::testkit {

// Whether `path` exists within `timeout`; the folders on its way may come
// meanwhile (only the root must exist). Writers should rename the file into
// place so that it is seen whole.
bool await_file(const std::filesystem::path& path, std::chrono::milliseconds timeout = kChildWait);

// Whether the file `path` (which may come meanwhile, as for await_file)
// holds `text` within `timeout`: for a line a program appends to its log.
bool await_text(const std::filesystem::path& path, std::string_view text,
                std::chrono::milliseconds timeout = kChildWait);

}  // namespace quenzil::testkit
