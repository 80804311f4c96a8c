// Starting a desktop helper (xdg-open) that must outlive nothing of ours:
// it may run in the foreground for as long as the window it opens, so it is
// started detached rather than waited for. The default browser of the
// sign-in and the default handler of "Open folder" start xdg-open with it.
#pragma once

#include <string>
#include <vector>

#include "base/error.h"

namespace quenzil::app {

// Starts `program` (looked up on PATH unless it holds a "/") with `args`
// as its arguments, each one word, never read by a shell; its standard
// input and output are /dev/null, its errors go where ours go. An
// intermediate child starts it and ends at once, so it is never our child
// and never left a zombie. Returns once it runs; the error is the
// operating system's text ("No such file or directory" when it is not
// found).
base::Status start_detached_program(const std::string& program, const std::vector<std::string>& args);

}  // namespace quenzil::app
