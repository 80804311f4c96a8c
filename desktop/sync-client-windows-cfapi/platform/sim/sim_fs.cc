/*
 * Wraps the POSIX calls that the simulator makes on its real folders. Entries come from lstat, so
 * a link is described as itself and not as its target. Every open uses O_NOFOLLOW, and
 * crosses_link checks the components above the last one. The helpers report errors as an errno
 * value (0 on success) or in std::expected, never by throwing, and hresult_from_errno turns those
 * values into the service's result codes.
 */
#include "sync-client-windows-cfapi/platform/sim/sim_fs.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "base/unique_fd.h"

namespace quenzil::cfapi::platform {

int write_all(int fd, uint64_t offset, std::string_view bytes) {
  // pwrite may write fewer bytes than asked, so the loop advances both the view and the offset
  // until all bytes are written; EINTR retries the same call.
  while (!bytes.empty()) {
    const ssize_t n = ::pwrite(fd, bytes.data(), bytes.size(), static_cast<off_t>(offset));
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    bytes.remove_prefix(static_cast<std::size_t>(n));
    offset += static_cast<uint64_t>(n);
  }
  return 0;
}

std::expected<std::string, int> read_all(int fd, uint64_t offset, uint64_t length) {
  // The buffer is sized to `length` up front and shrunk to what was read; a pread of 0 means end
  // of file. A 10-byte file read at offset 8 for 5 bytes yields 2 bytes.
  std::string out(length, '\0');
  std::size_t got = 0;
  while (got < out.size()) {
    const ssize_t n = ::pread(fd, out.data() + got, out.size() - got, static_cast<off_t>(offset + got));
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(errno);
    }
    if (n == 0) break;
    got += static_cast<std::size_t>(n);
  }
  out.resize(got);
  return out;
}

HResult hresult_from_errno(int error) {
  // ENOENT means the item itself is missing and ENOTDIR means a component on the way is missing,
  // as the service tells the two apart. Any unlisted errno becomes kHrFail.
  switch (error) {
    case 0: return kSOk;
    case ENOENT: return kHrFileNotFound;
    case ENOTDIR: return kHrPathNotFound;
    case EACCES: case EPERM: case EISDIR: case ELOOP: return kHrAccessDenied;
    case EEXIST: return kHrAlreadyExists;
    case ENOTEMPTY: return kHrDirNotEmpty;
    case EBUSY: return kHrBusy;
    case EINVAL: case ENAMETOOLONG: return kHrInvalidArgument;
    default: return kHrFail;
  }
}

RealEntry entry_of(const struct stat& st) {
  RealEntry entry;
  entry.is_link = S_ISLNK(st.st_mode);
  entry.is_dir = S_ISDIR(st.st_mode);
  // A folder's size is always 0, whatever st_size says.
  entry.size = entry.is_dir ? 0 : static_cast<uint64_t>(st.st_size);
  entry.inode = static_cast<int64_t>(st.st_ino);
  // Seconds and nanoseconds are joined into one count: 2 s and 5 ns give 2000000005.
  entry.modified_ns = static_cast<int64_t>(st.st_mtim.tv_sec) * 1'000'000'000 + st.st_mtim.tv_nsec;
  return entry;
}

std::expected<RealEntry, int> stat_entry(const std::filesystem::path& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) return std::unexpected(errno);
  return entry_of(st);
}

bool crosses_link(const std::filesystem::path& base, std::string_view relative) {
  std::filesystem::path at = base;
  std::size_t begin = 0;
  // Every component is checked except the last, because the loop returns once no slash is left.
  // For "a/b/c.txt" it checks base/a and base/a/b. A component that fails lstat does not count as
  // a link.
  for (;;) {
    const std::size_t slash = relative.find('/', begin);
    if (slash == std::string_view::npos) return false;
    at /= std::string(relative.substr(begin, slash - begin));
    const auto entry = stat_entry(at);
    if (entry && entry->is_link) return true;
    begin = slash + 1;
  }
}

int create_sparse_file(const std::filesystem::path& path, uint64_t size) {
  // O_EXCL makes the call fail with EEXIST when the file exists; ftruncate then sets its length
  // without writing any data.
  const base::UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644));
  if (!fd.ok()) return errno;
  return ::ftruncate(fd.get(), static_cast<off_t>(size)) == 0 ? 0 : errno;
}

int empty_file(const std::filesystem::path& path, uint64_t size) {
  const base::UniqueFd fd(::open(path.c_str(), O_WRONLY | O_NOFOLLOW | O_CLOEXEC));
  if (!fd.ok()) return errno;
  // Truncating to 0 first discards every existing byte, so the whole new length holds no data.
  if (::ftruncate(fd.get(), 0) != 0 || ::ftruncate(fd.get(), static_cast<off_t>(size)) != 0) return errno;
  return 0;
}

int set_file_size(const std::filesystem::path& path, uint64_t size) {
  const base::UniqueFd fd(::open(path.c_str(), O_WRONLY | O_NOFOLLOW | O_CLOEXEC));
  if (!fd.ok()) return errno;
  // Unlike empty_file, bytes below the new size are kept; growing the file adds bytes that hold no
  // data.
  return ::ftruncate(fd.get(), static_cast<off_t>(size)) == 0 ? 0 : errno;
}

int write_at(const std::filesystem::path& path, uint64_t offset, std::string_view bytes) {
  const base::UniqueFd fd(::open(path.c_str(), O_WRONLY | O_NOFOLLOW | O_CLOEXEC));
  if (!fd.ok()) return errno;
  return write_all(fd.get(), offset, bytes);
}

int write_whole(const std::filesystem::path& path, std::string_view bytes) {
  const base::UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0644));
  if (!fd.ok()) return errno;
  return write_all(fd.get(), 0, bytes);
}

std::expected<std::string, int> read_at(const std::filesystem::path& path, uint64_t offset, uint64_t length) {
  const base::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
  if (!fd.ok()) return std::unexpected(errno);
  return read_all(fd.get(), offset, length);
}

}  // namespace quenzil::cfapi::platform
