/*
 * Implements the log file writer. open_log_file creates the folders and the file and seeds the
 * byte count from the file's length. write_log_rotating, under the writer's mutex, rolls the file
 * over when a line would pass the cap, then appends the line and counts it.
 */
#include "base/log/rotating_file.h"

#include <utility>

#include "base/files.h"
#include "base/rt/mutex.h"

namespace quenzil::log {
namespace {

constexpr uint32_t kLogFilePermissions = 0600;

}  // namespace

LogWriter::~LogWriter() = default;

uint64_t LogWriter::size() const {
  rt::MutexLock lock(mutex_);
  return size_;
}

// replace_extension swaps only the last extension: "quenzil.log" becomes "quenzil.log.1", and a
// name without an extension such as "quenzil" also becomes "quenzil.log.1".
std::filesystem::path rolled_log_path(const std::filesystem::path& path) {
  std::filesystem::path rolled = path;
  rolled.replace_extension("log.1");
  return rolled;
}

base::Result<std::shared_ptr<LogWriter>> open_log_file(base::FileSystem& fs, const std::filesystem::path& path,
                                                       uint64_t cap) {
  if (path.has_parent_path()) QZ_TRY_VOID(base::create_folders(fs, path.parent_path(), 0700));
  QZ_TRY(std::unique_ptr<base::WritableFile> file, fs.open_for_appending(path, kLogFilePermissions));
  const auto info = file->info();
  // When the metadata cannot be read the count starts at zero, so the first line never rolls the
  // file over.
  const uint64_t size = info ? info->size : 0;
  return std::shared_ptr<LogWriter>(new LogWriter(fs, path, cap, std::move(file), size));
}

base::Result<size_t> write_log_rotating(LogWriter& writer, std::string_view line) {
  rt::MutexLock lock(writer.mutex_);
  // An empty file takes any line whole: with a cap of 4, a 16-byte line goes in and only the next
  // line rolls over.
  if (writer.size_ > 0 && writer.size_ + line.size() > writer.cap_) {
    // The file is closed before it is renamed, and stays closed if the reopen below fails.
    writer.file_.reset();
    const auto rolled = rolled_log_path(writer.path_);
    // Either may fail (a folder in the way): the file then goes on growing.
    base::ignore_result(writer.fs_.remove(rolled));
    base::ignore_result(writer.fs_.rename(writer.path_, rolled));
    auto reopened = writer.fs_.open_for_appending(writer.path_, kLogFilePermissions);
    // size_ keeps its old value here, so each later line that again passes the cap retries the
    // roll-over, while a line that fits is dropped by the check below.
    if (!reopened) return std::unexpected(std::move(reopened).error().wrap("failed to reopen the log file"));
    writer.file_ = std::move(*reopened);
    writer.size_ = 0;
  }
  if (!writer.file_) return line.size();
  // A failed append returns before the count, so size_ is unchanged.
  QZ_TRY_VOID(writer.file_->append(line));
  writer.size_ += line.size();
  return line.size();
}

}  // namespace quenzil::log
