// The log file: "quenzil.log", appended to across runs and rolled over to
// "quenzil.log.1" when the next line would take it past a size cap. The
// start-up opens it once; the logging output writes every formatted line
// through it from whatever thread logs.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string_view>

#include "base/error.h"
#include "base/file_system.h"
#include "base/rt/mutex.h"

namespace quenzil::log {

class LogWriter {
 public:
  ~LogWriter();
  LogWriter(const LogWriter&) = delete;
  LogWriter& operator=(const LogWriter&) = delete;

  const std::filesystem::path& path() const { return path_; }
  uint64_t cap() const { return cap_; }
  // The bytes this writer counts in the file (its length when opened plus
  // what it has written since).
  uint64_t size() const;

 private:
  friend base::Result<std::shared_ptr<LogWriter>> open_log_file(base::FileSystem&,
                                                                const std::filesystem::path&, uint64_t);
  friend base::Result<size_t> write_log_rotating(LogWriter&, std::string_view);
  LogWriter(base::FileSystem& fs, std::filesystem::path path, uint64_t cap,
            std::unique_ptr<base::WritableFile> file, uint64_t size)
      : fs_(fs), path_(std::move(path)), cap_(cap), file_(std::move(file)), size_(size) {}

  base::FileSystem& fs_;
  const std::filesystem::path path_;
  const uint64_t cap_;
  mutable rt::Mutex mutex_;
  std::unique_ptr<base::WritableFile> file_ GUARDED_BY(mutex_);  // none after a failed reopen
  uint64_t size_ GUARDED_BY(mutex_);
};

// Creates the file's missing folders (0700) and opens the file for
// appending (created 0600: log lines name the user's files and account),
// all through `fs`, which must outlive the writer. Errors carry the
// operating system's text.
base::Result<std::shared_ptr<LogWriter>> open_log_file(base::FileSystem& fs,
                                                       const std::filesystem::path& path, uint64_t cap);

// Writes one formatted line whole. When the file already holds something and
// the line would take it past the cap, the file first becomes "<name>.1"
// (replacing the old one) and a new file is started; a failed removal or
// rename is passed over, a failed reopen is the error and leaves the writer
// closed until a later roll-over succeeds. A closed writer drops lines.
// Answers the number of bytes taken: all of them, or an error.
base::Result<size_t> write_log_rotating(LogWriter& writer, std::string_view line);

// The path the file rolls over to: "quenzil.log" becomes "quenzil.log.1".
std::filesystem::path rolled_log_path(const std::filesystem::path& path);

}  // namespace quenzil::log
