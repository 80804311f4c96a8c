#include "app/ondemand/local_copy.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include "base/sha256.h"
#include "base/unique_fd.h"

namespace quenzil::app {
namespace {

constexpr size_t kReadPiece = 1 << 20;

base::Error os_error(std::string what, int err) {
  return base::Error(std::move(what), base::Error(std::strerror(err)));
}

}  // namespace

base::Result<std::optional<LocalFileStat>> stat_local_file(const std::filesystem::path& path) {
  struct stat info{};
  if (::lstat(path.c_str(), &info) != 0) {
    if (errno == ENOENT || errno == ENOTDIR) return std::nullopt;
    return std::unexpected(os_error("reading the metadata of " + path.string(), errno));
  }
  return LocalFileStat{
      .is_regular = S_ISREG(info.st_mode),
      .size_bytes = static_cast<uint64_t>(info.st_size),
      .device = static_cast<uint64_t>(info.st_dev),
      .inode = static_cast<uint64_t>(info.st_ino),
      .modified_ns = static_cast<int64_t>(info.st_mtim.tv_sec) * 1'000'000'000 + info.st_mtim.tv_nsec,
  };
}

base::Result<std::string> local_file_sha256_hex(const std::filesystem::path& path) {
  const base::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
  if (!fd.ok()) return std::unexpected(os_error("opening " + path.string(), errno));
  base::Sha256Hasher hash;
  std::vector<char> buffer(kReadPiece);
  for (;;) {
    const ssize_t n = ::read(fd.get(), buffer.data(), buffer.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(os_error("reading " + path.string(), errno));
    }
    if (n == 0) break;
    hash.update(std::string_view(buffer.data(), static_cast<size_t>(n)));
  }
  return hash.finish_hex();
}

bool same_hash(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

base::Result<LocalCopyCheck> check_local_copy(const std::filesystem::path& path,
                                              const std::optional<ManifestEntry>& synced,
                                              std::string_view also_accept) {
  LocalCopyCheck check;
  QZ_TRY(check.stat, stat_local_file(path));
  if (!check.stat) return check;
  if (!check.stat->is_regular) {
    check.refusal = "it is not a regular file";
    return check;
  }
  QZ_TRY(const std::string hash, local_file_sha256_hex(path));
  const bool known = (synced && same_hash(hash, synced->sha256)) ||
                     (!also_accept.empty() && same_hash(hash, also_accept));
  if (!known) check.refusal = "it has local changes that are not synced";
  return check;
}

}  // namespace quenzil::app
