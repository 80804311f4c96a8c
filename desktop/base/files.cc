#include "base/files.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

namespace quenzil::base {
namespace {

Error os_error(std::string_view what, const std::filesystem::path& path, int err) {
  return Error(std::string(what) + " " + path.string() + ": " + std::strerror(err));
}

// Closes the descriptor and removes the temporary file unless released.
class TempFile {
 public:
  TempFile(int fd, std::filesystem::path path) : fd_(fd), path_(std::move(path)) {}
  ~TempFile() {
    if (fd_ >= 0) ::close(fd_);
    if (!committed_) ::unlink(path_.c_str());
  }
  TempFile(const TempFile&) = delete;
  TempFile& operator=(const TempFile&) = delete;
  int fd() const { return fd_; }
  int close() {
    const int rc = ::close(fd_);
    fd_ = -1;
    return rc;
  }
  void commit() { committed_ = true; }

 private:
  int fd_;
  std::filesystem::path path_;
  bool committed_ = false;
};

}  // namespace

Status write_file_atomically(const std::filesystem::path& path, std::string_view bytes) {
  std::filesystem::path temp_path = path;
  temp_path += ".tmp-XXXXXX";
  std::string pattern = temp_path.string();
  const int fd = ::mkstemp(pattern.data());
  if (fd < 0) return fail(os_error("failed to create a temporary file for", path, errno));
  TempFile temp(fd, pattern);
  size_t written = 0;
  while (written < bytes.size()) {
    const ssize_t n = ::write(temp.fd(), bytes.data() + written, bytes.size() - written);
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(os_error("failed to write", path, errno));
    }
    written += static_cast<size_t>(n);
  }
  if (::fsync(temp.fd()) != 0) return fail(os_error("failed to flush", path, errno));
  if (temp.close() != 0) return fail(os_error("failed to close", path, errno));
  if (::rename(pattern.c_str(), path.c_str()) != 0) {
    return fail(os_error("failed to replace", path, errno));
  }
  temp.commit();
  return {};
}

Result<std::string> read_whole_file(const std::filesystem::path& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return fail(os_error("failed to open", path, errno));
  std::string bytes;
  char buffer[1 << 16];
  for (;;) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0) {
      if (errno == EINTR) continue;
      const int err = errno;
      ::close(fd);
      return fail(os_error("failed to read", path, err));
    }
    if (n == 0) break;
    bytes.append(buffer, static_cast<size_t>(n));
  }
  ::close(fd);
  return bytes;
}

}  // namespace quenzil::base
