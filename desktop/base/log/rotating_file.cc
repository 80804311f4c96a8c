#include "base/log/rotating_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <system_error>

namespace quenzil::log {
namespace {

base::Error os_error(std::string_view what, const std::filesystem::path& path, int err) {
  return base::Error(std::string(what) + " " + path.string() + ": " + std::strerror(err));
}

int open_for_append(const std::filesystem::path& path) {
  return ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
}

}  // namespace

LogWriter::~LogWriter() {
  if (fd_ >= 0) ::close(fd_);
}

uint64_t LogWriter::size() const {
  std::lock_guard lock(mutex_);
  return size_;
}

std::filesystem::path rolled_log_path(const std::filesystem::path& path) {
  std::filesystem::path rolled = path;
  rolled.replace_extension("log.1");
  return rolled;
}

base::Result<std::shared_ptr<LogWriter>> open_log_file(const std::filesystem::path& path,
                                                       uint64_t cap) {
  if (path.has_parent_path()) {
    std::error_code ec;
    const auto parent = path.parent_path();
    if (!std::filesystem::is_directory(parent, ec)) {
      std::filesystem::create_directories(parent, ec);
      if (ec) return base::fail(os_error("failed to create", parent, ec.value()));
      std::filesystem::permissions(parent, std::filesystem::perms::owner_all, ec);
    }
  }
  const int fd = open_for_append(path);
  if (fd < 0) return base::fail(os_error("failed to open", path, errno));
  struct stat st {};
  const uint64_t size = ::fstat(fd, &st) == 0 ? static_cast<uint64_t>(st.st_size) : 0;
  return std::shared_ptr<LogWriter>(new LogWriter(path, cap, fd, size));
}

base::Result<size_t> write_log_rotating(LogWriter& writer, std::string_view line) {
  std::lock_guard lock(writer.mutex_);
  if (writer.size_ > 0 && writer.size_ + line.size() > writer.cap_) {
    if (writer.fd_ >= 0) ::close(writer.fd_);
    writer.fd_ = -1;
    const auto rolled = rolled_log_path(writer.path_);
    ::unlink(rolled.c_str());
    ::rename(writer.path_.c_str(), rolled.c_str());
    const int fd = open_for_append(writer.path_);
    if (fd < 0) return base::fail(os_error("failed to reopen", writer.path_, errno));
    writer.fd_ = fd;
    writer.size_ = 0;
  }
  if (writer.fd_ < 0) return line.size();

  size_t written = 0;
  while (written < line.size()) {
    const ssize_t n = ::write(writer.fd_, line.data() + written, line.size() - written);
    if (n < 0) {
      if (errno == EINTR) continue;
      return base::fail(os_error("failed to write", writer.path_, errno));
    }
    if (n == 0) return base::fail("failed to write " + writer.path_.string() + ": wrote zero bytes");
    written += static_cast<size_t>(n);
  }
  writer.size_ += line.size();
  return line.size();
}

}  // namespace quenzil::log
