/*
 * Installs where log lines go: a file, stdout or stderr, or both. Each sink checks its own copy of
 * the filter, then formats the line and writes it. The log_to_* functions build a sink and hand
 * it, with its filter, to the registry, and stop_output clears both.
 */
#include "base/log/output.h"

#include <spdlog/sinks/sink.h>
#include <unistd.h>

#include <cstdlib>

#include "base/log/line_format.h"
#include "base/log/registry.h"
#include "base/rt/mutex.h"

namespace quenzil::log {
namespace {

// Writes the lines the filter passes; the loggers' own levels may be lower
// while a capture runs, so the filter is applied here again.
class OutputSink : public spdlog::sinks::sink {
 public:
  explicit OutputSink(Filter filter) : filter_(std::move(filter)) {}

  void log(const spdlog::details::log_msg& msg) override {
    const std::string_view target(msg.logger_name.data(), msg.logger_name.size());
    if (!filter_.enabled(target, detail::from_spdlog(msg.level))) return;
    write(msg);
  }
  void flush() override {}
  void set_pattern(const std::string&) override {}
  void set_formatter(std::unique_ptr<spdlog::formatter>) override {}

 protected:
  virtual void write(const spdlog::details::log_msg& msg) = 0;

 private:
  const Filter filter_;
};

class FileSink final : public OutputSink {
 public:
  FileSink(Filter filter, std::shared_ptr<LogWriter> writer)
      : OutputSink(std::move(filter)), writer_(std::move(writer)) {}

 private:
  void write(const spdlog::details::log_msg& msg) override {
    // A line that cannot be written is lost; logging must never fail its caller.
    base::ignore_result(write_log_rotating(*writer_, detail::format_line(msg, false)));
  }
  std::shared_ptr<LogWriter> writer_;
};

class StreamSink final : public OutputSink {
 public:
  // Stdout is descriptor 1, stderr descriptor 2.
  StreamSink(Filter filter, Stream stream, bool colour)
      : OutputSink(std::move(filter)), fd_(stream == Stream::Stdout ? 1 : 2), colour_(colour) {}

 private:
  void write(const spdlog::details::log_msg& msg) override {
    const std::string line = detail::format_line(msg, colour_);
    rt::MutexLock lock(mutex_);
    size_t done = 0;
    // write may take only part of the line, so the loop continues from where it stopped. A zero or
    // negative return drops the rest of the line.
    while (done < line.size()) {
      const ssize_t n = ::write(fd_, line.data() + done, line.size() - done);
      if (n <= 0) return;
      done += static_cast<size_t>(n);
    }
  }
  const int fd_;
  const bool colour_;
  rt::Mutex mutex_;  // keeps lines from different threads whole
};

// Both: the file and a stream, each line to one after the other.
class TeeSink final : public OutputSink {
 public:
  TeeSink(Filter filter, std::shared_ptr<LogWriter> writer, Stream stream, bool colour)
      : OutputSink(filter), file_(filter, std::move(writer)), stream_(filter, stream, colour) {}

 private:
  void write(const spdlog::details::log_msg& msg) override {
    // Calling log rather than write makes each inner sink run its own copy of the same filter. The
    // file gets the line before the stream.
    file_.log(msg);
    stream_.log(msg);
  }
  FileSink file_;
  StreamSink stream_;
};

}  // namespace

void log_to_file_and_stream(Filter filter, std::shared_ptr<LogWriter> writer, Stream stream, bool colour) {
  // filter is copied into the sink here and only then moved into the registry; moving it first
  // would leave the sink a moved-from filter.
  auto sink = std::make_shared<TeeSink>(filter, std::move(writer), stream, colour);
  detail::Registry::instance().set_output(std::move(sink), std::move(filter));
}

void log_to_file(Filter filter, std::shared_ptr<LogWriter> writer) {
  auto sink = std::make_shared<FileSink>(filter, std::move(writer));
  detail::Registry::instance().set_output(std::move(sink), std::move(filter));
}

void log_to_stream(Filter filter, Stream stream, bool colour) {
  auto sink = std::make_shared<StreamSink>(filter, stream, colour);
  detail::Registry::instance().set_output(std::move(sink), std::move(filter));
}

// A null sink and no filter: with no capture alive, the loggers then refuse every line, as the
// last test checks.
void stop_output() { detail::Registry::instance().set_output(nullptr, std::nullopt); }

bool colour_wanted(Stream stream) {
  const char* value = std::getenv("NO_COLOR");
  // NO_COLOR set to any non-empty value turns colour off, whatever the terminal.
  if (value != nullptr && *value != '\0') return false;
  // Otherwise colour is used only when the chosen descriptor is a terminal.
  return ::isatty(stream == Stream::Stdout ? STDOUT_FILENO : STDERR_FILENO) == 1;
}

}  // namespace quenzil::log
