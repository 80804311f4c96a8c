#include "app/ondemand/local_content.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "base/sha256.h"

namespace quenzil::app {
namespace {

base::Error contents_error(std::string_view path, int error) {
  return base::Error(fmt::format("read contents {}: {}", path, std::strerror(error)));
}

}  // namespace

std::string disk_path(std::string_view local_path) {
  std::string path(local_path);
  std::ranges::replace(path, '\\', '/');
  return path;
}

base::Result<LocalContent> read_file_contents(std::string_view path) {
  const std::string owned(path);
  // Without O_NONBLOCK the open of a FIFO waits for a writer that may never
  // come, holding a pool thread for good; a link is not followed out of the
  // sync folder.
  const int fd = ::open(disk_path(path).c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK | O_NOFOLLOW);
  if (fd < 0) return std::unexpected(contents_error(path, errno));
  LocalContent content(fd, owned, 0);
  struct stat info {};
  if (::fstat(fd, &info) != 0) return std::unexpected(contents_error(path, errno));
  // A folder opens for reading but has no content to send.
  if (S_ISDIR(info.st_mode)) return std::unexpected(contents_error(path, EISDIR));
  if (!S_ISREG(info.st_mode)) {
    return std::unexpected(base::Error(fmt::format("read contents {}: not a regular file", path)));
  }
  const int flags = ::fcntl(fd, F_GETFL);
  if (flags < 0 || ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) {
    return std::unexpected(contents_error(path, errno));
  }
  content.size_ = static_cast<uint64_t>(info.st_size);
  return content;
}

LocalContent::LocalContent(LocalContent&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)), path_(std::move(other.path_)), size_(other.size_) {}

LocalContent::~LocalContent() {
  if (fd_ >= 0) ::close(fd_);
}

base::Error LocalContent::read_error(int error) const { return contents_error(path_, error); }

base::Result<size_t> LocalContent::read_at(uint64_t offset, std::span<char> buffer) const {
  size_t filled = 0;
  while (filled < buffer.size()) {
    const ssize_t got = ::pread(fd_, buffer.data() + filled, buffer.size() - filled,
                                static_cast<off_t>(offset + filled));
    if (got < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(read_error(errno));
    }
    if (got == 0) break;
    filled += static_cast<size_t>(got);
  }
  return filled;
}

base::Result<ContentDigest> LocalContent::digest() const {
  std::vector<char> piece(kContentPieceBytes);
  base::Sha256Hasher hasher;
  uint64_t length = 0;
  for (;;) {
    QZ_TRY(const size_t got, read_at(length, piece));
    if (got == 0) break;
    hasher.update(std::string_view(piece.data(), got));
    length += got;
  }
  return ContentDigest{.sha256_hex = hasher.finish_hex(), .length = length};
}

}  // namespace quenzil::app
