/*
 * Looks at the file at a local path and decides whether it may be replaced or deleted.
 * stat_local_file reads metadata without following links. local_file_sha256_hex hashes through an
 * open that refuses links, reading in 1 MiB pieces. check_local_copy stats first, then hashes a
 * regular file and compares the hash, ignoring case, with the manifest entry's hash or the extra
 * accepted one. When neither matches, it sets a refusal text.
 */
#include "app/src/ondemand/local_copy.h"

#include <memory>
#include <vector>

#include "base/sha256.h"

namespace quenzil::app {
namespace {

// 1 MiB per read, so memory use stays one buffer whatever the file's size.
constexpr size_t kReadPiece = 1 << 20;

}  // namespace

base::Result<std::optional<LocalFileStat>> stat_local_file(base::FileSystem& fs, const std::filesystem::path& path) {
  auto found = fs.link_info(path);
  if (!found) return std::unexpected(base::with_root_cause("reading the metadata of " + path.string(), found.error()));
  // A lookup that succeeds but finds no entry means nothing is at the path, which is not an error.
  if (!*found) return std::nullopt;
  const base::FileInfo& info = **found;
  return LocalFileStat{
      .is_regular = info.type == base::FileType::kRegular,
      .size_bytes = info.size,
      .device = info.device,
      .inode = info.inode,
      .modified_ns = info.modified_ns,
  };
}

base::Result<std::string> local_file_sha256_hex(base::FileSystem& fs, const std::filesystem::path& path) {
  auto file = fs.open_for_reading(path, base::Links::kRefuse);
  if (!file) return std::unexpected(base::with_root_cause("opening " + path.string(), file.error()));
  base::Sha256Hasher hash;
  std::vector<char> buffer(kReadPiece);
  for (;;) {
    auto got = (*file)->read(buffer);
    if (!got) return std::unexpected(base::with_root_cause("reading " + path.string(), got.error()));
    // A read of 0 ends the loop, so an empty file gets the hash of no bytes.
    if (*got == 0) break;
    hash.update(std::string_view(buffer.data(), *got));
  }
  return hash.finish_hex();
}

bool same_hash(std::string_view a, std::string_view b) {
  // Texts of different lengths cannot match, which also keeps the loop from indexing past `b`.
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    // Only ASCII 'A'..'Z' are folded; for hex text, "AB12" and "ab12" compare equal.
    const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

bool same_manifest_hash(std::string_view a, const ManifestHash& b) {
  // A hash the client wrote itself is compared without making its text.
  return b == a || same_hash(a, b.text());
}

base::Result<LocalCopyCheck> check_local_copy(base::FileSystem& fs, const std::filesystem::path& path,
                                              const std::optional<ManifestEntry>& synced,
                                              std::string_view also_accept) {
  LocalCopyCheck check;
  QZ_TRY(check.stat, stat_local_file(fs, path));
  // With nothing on disk there is neither a stat nor a refusal, so the caller may go ahead.
  if (!check.stat) return check;
  if (!check.stat->is_regular) {
    check.refusal = "it is not a regular file";
    return check;
  }
  QZ_TRY(const std::string hash, local_file_sha256_hex(fs, path));
  // An empty also_accept is skipped, not compared. With no manifest entry and an empty
  // also_accept, any regular file that is there is refused.
  const bool known = (synced && same_hash(hash, synced->sha256)) ||
                     (!also_accept.empty() && same_hash(hash, also_accept));
  if (!known) check.refusal = "it has local changes that are not synced";
  return check;
}

}  // namespace quenzil::app
