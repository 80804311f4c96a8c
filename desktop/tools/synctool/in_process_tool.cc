/*
 * Runs the tool's command dispatch inside the calling process with the operating system's file
 * system and clock, and captures what it writes to std::cout and std::cerr as strings.
 * StreamCapture swaps a stream's buffer for its own string buffer when constructed and puts the
 * old one back when destroyed. run_built_tool starts the built program as a child process instead,
 * and output_lines splits captured text into lines.
 */
#include "in_process_tool.h"

#include <iostream>
#include <sstream>

#include "base/clock.h"
#include "base/file_system.h"
#include "tool.h"

namespace quenzil::tools {

namespace {

// Points a standard stream at a string buffer for as long as it lives.
class StreamCapture {
 public:
  // buffer_ is declared before stream_ and old_, so it is built first and its rdbuf() is valid
  // when handed to the stream; the stream's previous buffer is kept in old_.
  explicit StreamCapture(std::ostream& stream) : stream_(stream), old_(stream.rdbuf(buffer_.rdbuf())) {}
  // Copying is deleted so that only one object ever restores the saved buffer.
  ~StreamCapture() { stream_.rdbuf(old_); }
  StreamCapture(const StreamCapture&) = delete;
  StreamCapture& operator=(const StreamCapture&) = delete;
  std::string text() const { return buffer_.str(); }

 private:
  std::ostringstream buffer_;
  std::ostream& stream_;
  std::streambuf* old_;
};

}  // namespace

testkit::ProcessResult run_tool_in_process(const std::vector<std::string>& args) {
  const ToolContext tool{.fs = base::posix_file_system(), .clock = base::system_clock()};
  StreamCapture out(std::cout);
  StreamCapture err(std::cerr);
  const int exit_code = run_tool(args, tool);
  // Flushing pushes anything the streams still hold into the string buffers before text() reads
  // them; the captures are destroyed only after the result is built, err first and then out.
  std::cout.flush();
  std::cerr.flush();
  return {.exit_code = exit_code, .out = out.text(), .err = err.text()};
}

testkit::ProcessResult run_built_tool(const std::vector<std::string>& args) {
  return testkit::run_process(QUENZIL_SYNCTOOL_PATH, args);
}

std::vector<std::string> output_lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  // getline drops each '\n'; a last line without one is still kept, "a\n\nb" gives "a", "" and
  // "b", and empty text gives no lines.
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

}  // namespace quenzil::tools
