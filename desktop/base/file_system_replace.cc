// FileSystem::replace and FileSystem::rename_no_replace as any file system
// can give them: a look at the target, then the rename; and
// FileSystem::exchange, which none can give so. The POSIX file system does
// each in one step instead.
#include <cerrno>

#include "base/file_system.h"

namespace quenzil::base {

Status FileSystem::replace(const std::filesystem::path& from, const std::filesystem::path& to) {
  QZ_TRY(const std::optional<FileInfo> there, link_info(to));
  if (!there) return fail("failed to replace " + to.string() + ": nothing is there", Error::from_system(ENOENT));
  return rename(from, to);
}

Status FileSystem::rename_no_replace(const std::filesystem::path& from, const std::filesystem::path& to) {
  QZ_TRY(const std::optional<FileInfo> there, link_info(to));
  if (there) return fail("failed to rename " + from.string() + " → " + to.string(), Error::from_system(EEXIST));
  return rename(from, to);
}

Status FileSystem::exchange(const std::filesystem::path& a, const std::filesystem::path& b) {
  return fail("failed to swap " + a.string() + " and " + b.string() + ": the file system cannot",
              Error::from_system(EINVAL));
}

}  // namespace quenzil::base
