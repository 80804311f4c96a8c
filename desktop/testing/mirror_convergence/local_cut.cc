#include "testing/mirror_convergence/local_cut.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

#include <optional>

#include "testing/mirror_convergence/local_files.h"

namespace quenzil::testkit::mirror {

base::Result<Cut> cut_file(const std::filesystem::path& path,
                           const std::function<uint64_t(std::string_view before)>& length) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) return std::unexpected(base::Error("no file"));
  struct stat opened {};
  std::optional<std::string> before = ::fstat(fd, &opened) == 0 && S_ISREG(opened.st_mode) ? read_fd(fd) : std::nullopt;
  const uint64_t keep = before ? length(*before) : 0;
  // By its name in /proc: still truncate(2), no write through an open
  // file, but of the file read, whatever the client renamed over `path`
  // since.
  const bool cut = keep > 0 && ::truncate(fmt::format("/proc/self/fd/{}", fd).c_str(), static_cast<off_t>(keep)) == 0;
  const bool still_there = inode_at(path) == opened.st_ino;
  ::close(fd);
  if (!before) return std::unexpected(base::Error("no file"));
  if (keep == 0) return std::unexpected(base::Error("nothing left to cut"));
  if (!cut) return std::unexpected(base::Error("truncate failed"));
  std::string after = before->substr(0, keep);
  return Cut{.before = std::move(*before), .after = std::move(after), .still_there = still_there};
}

}  // namespace quenzil::testkit::mirror
