#include "base/files.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

namespace quenzil::base {
namespace {

Error os_error(std::string message, int err) {
  return Error(std::move(message), Error(std::strerror(err)));
}

Error read_error(std::string_view what, const std::filesystem::path& path, int err) {
  return Error(std::string(what) + " " + path.string() + ": " + std::strerror(err));
}

// Closes the descriptor and, unless kept, removes the temporary file.
class TempFile {
 public:
  TempFile(int fd, std::filesystem::path path, bool remove_on_failure)
      : fd_(fd), path_(std::move(path)), remove_(remove_on_failure) {}
  ~TempFile() {
    if (fd_ >= 0) ::close(fd_);
    if (remove_) ::unlink(path_.c_str());
  }
  TempFile(const TempFile&) = delete;
  TempFile& operator=(const TempFile&) = delete;
  int fd() const { return fd_; }
  const std::filesystem::path& path() const { return path_; }
  int close() {
    const int rc = ::close(fd_);
    fd_ = -1;
    return rc;
  }
  void renamed() { remove_ = false; }

 private:
  int fd_;
  std::filesystem::path path_;
  bool remove_;
};

Result<int> open_temp(std::filesystem::path& temp_path, const AtomicWriteOptions& options,
                      const std::filesystem::path& path) {
  int fd = -1;
  if (options.temp_path) {
    temp_path = *options.temp_path;
    fd = ::open(temp_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  } else {
    std::string pattern = path.string() + ".tmp-XXXXXX";
    fd = ::mkostemp(pattern.data(), O_CLOEXEC);
    temp_path = pattern;
  }
  if (fd < 0) return fail(os_error("failed to write tmp file " + temp_path.string(), errno));
  return fd;
}

Status write_all(int fd, std::string_view bytes) {
  size_t written = 0;
  while (written < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.data() + written, bytes.size() - written);
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(Error(std::strerror(errno)));
    }
    written += static_cast<size_t>(n);
  }
  return {};
}

// Makes the rename itself durable: until the folder's entry is on disk, a
// power loss may bring back the old file, or none.
Status sync_folder(const std::filesystem::path& path) {
  std::filesystem::path folder = path.parent_path();
  if (folder.empty()) folder = ".";
  const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return fail(os_error("failed to flush folder " + folder.string(), errno));
  const int rc = ::fsync(fd);
  const int err = errno;
  ::close(fd);
  if (rc != 0) return fail(os_error("failed to flush folder " + folder.string(), err));
  return {};
}

}  // namespace

Status write_file_atomically(const std::filesystem::path& path, std::string_view bytes,
                             const AtomicWriteOptions& options) {
  std::filesystem::path temp_path;
  QZ_TRY(const int fd, open_temp(temp_path, options, path));
  // A fixed temporary name is left for the next write to replace.
  TempFile temp(fd, temp_path, !options.temp_path.has_value());
  const auto failed_write = [&](Error cause) {
    return fail("failed to write tmp file " + temp.path().string(), std::move(cause));
  };
  if (auto written = write_all(temp.fd(), bytes); !written) return failed_write(written.error());
  // The bytes must be on disk before the name points at them, or a power
  // loss leaves an empty file where the old content was.
  if (::fsync(temp.fd()) != 0) return failed_write(Error(std::strerror(errno)));
  if (temp.close() != 0) return failed_write(Error(std::strerror(errno)));
  if (::rename(temp.path().c_str(), path.c_str()) != 0) {
    return fail(os_error("failed to rename " + temp.path().string() + " → " + path.string(), errno));
  }
  temp.renamed();
  return sync_folder(path);
}

Result<std::string> read_whole_file(const std::filesystem::path& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return fail(read_error("failed to open", path, errno));
  std::string bytes;
  char buffer[1 << 16];
  for (;;) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0) {
      if (errno == EINTR) continue;
      const int err = errno;
      ::close(fd);
      return fail(read_error("failed to read", path, err));
    }
    if (n == 0) break;
    bytes.append(buffer, static_cast<size_t>(n));
  }
  ::close(fd);
  return bytes;
}

}  // namespace quenzil::base
