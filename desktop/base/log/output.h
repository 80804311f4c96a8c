// Where the process's log lines go and which of them pass. The application
// installs the log file at start-up (standard output when the file cannot be
// opened); the developer tool writes to standard error. Installing an output
// replaces the one before.
#pragma once

#include <memory>

#include "base/log/filter.h"
#include "base/log/rotating_file.h"

namespace quenzil::log {

// Lines that `filter` passes go to the log file, uncoloured.
void log_to_file(Filter filter, std::shared_ptr<LogWriter> writer);

enum class Stream { Stdout, Stderr };

// Lines that `filter` passes go to the stream; the level is coloured when
// `colour` is set.
void log_to_stream(Filter filter, Stream stream, bool colour);

// Lines that `filter` passes go to the log file and to the stream: a
// windowless application that logs for its user as well as for later.
void log_to_file_and_stream(Filter filter, std::shared_ptr<LogWriter> writer, Stream stream, bool colour);

// Lines go nowhere again (a LogCapture still sees them).
void stop_output();

// Whether lines on `stream` should be coloured: only on a terminal (a stream
// redirected to a file gets plain text), and never when the environment
// variable "NO_COLOR" is set and not empty.
bool colour_wanted(Stream stream);

}  // namespace quenzil::log
