/*
 * Reads of files for the test: a path's whole content through a stream, an open descriptor's whole
 * content by positioned reads, and the inode of what a path names, links not followed.
 */
#include "testing/mirror_convergence/local_files.h"

#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <iterator>

namespace quenzil::testkit::mirror {

std::optional<std::string> read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

std::optional<std::string> read_fd(int fd) {
  std::string out;
  char buffer[65536];
  off_t at = 0;
  for (;;) {
    // Reading at an advancing offset starts from byte 0 whatever the descriptor's own position is.
    const ssize_t n = ::pread(fd, buffer, sizeof buffer, at);
    if (n < 0) return std::nullopt;
    if (n == 0) return out;
    out.append(buffer, static_cast<size_t>(n));
    at += n;
  }
}

std::optional<ino_t> inode_at(const std::filesystem::path& path) {
  struct stat info {};
  if (::lstat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) return std::nullopt;
  return info.st_ino;
}

}  // namespace quenzil::testkit::mirror
