/*
 * Opens a local file for upload and reads it without holding it whole. read_file_contents turns
 * the provider's path into disk form and opens the file without following a link or waiting. It
 * accepts only a regular file and records the size seen at open. read_at fills a buffer across
 * short reads. digest hashes from offset 0 in kContentPieceBytes pieces until a read returns
 * nothing. Each error reads "read contents <path>: <reason>".
 */
#include "app/src/ondemand/local_content.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "base/sha256.h"

namespace quenzil::app {
namespace {

base::Error contents_error(std::string_view path, std::string_view reason) {
  return base::Error(fmt::format("read contents {}: {}", path, reason));
}

base::Error contents_error(std::string_view path, const base::Error& error) {
  // Only the root cause's message is kept, so the reason is the system's own text rather than a
  // chain of wrappers.
  return contents_error(path, base::root_cause(error).message());
}

}  // namespace

std::string disk_path(std::string_view local_path) {
  std::string path(local_path);
  std::ranges::replace(path, '\\', '/');
  return path;
}

base::Result<LocalContent> read_file_contents(base::FileSystem& fs, std::string_view path) {
  // The open never waits: a FIFO would otherwise hold a pool thread until a
  // writer came; a link is not followed out of the sync folder.
  auto file = fs.open_for_reading(disk_path(path), base::Links::kRefuse);
  if (!file) return std::unexpected(contents_error(path, file.error()));
  auto info = (*file)->info();
  if (!info) return std::unexpected(contents_error(path, info.error()));
  // A folder opens for reading but has no content to send.
  if (info->type == base::FileType::kFolder) return std::unexpected(contents_error(path, std::strerror(EISDIR)));
  if (info->type != base::FileType::kRegular) return std::unexpected(contents_error(path, "not a regular file"));
  // The size is taken once, here. Later growth or truncation changes what digest and read_at see,
  // but not size().
  return LocalContent(std::move(*file), std::string(path), info->size);
}

base::Result<size_t> LocalContent::read_at(uint64_t offset, std::span<char> buffer) const {
  size_t filled = 0;
  // A single read may return fewer bytes than asked for, so this loops. A read of 0 means end of
  // file, so an offset at or past the end yields 0.
  while (filled < buffer.size()) {
    auto got = file_->read_at(offset + filled, buffer.subspan(filled));
    if (!got) return std::unexpected(contents_error(path_, got.error()));
    if (*got == 0) break;
    filled += *got;
  }
  return filled;
}

base::Result<ContentDigest> LocalContent::digest() const {
  std::vector<char> piece(kContentPieceBytes);
  base::Sha256Hasher hasher;
  uint64_t length = 0;
  for (;;) {
    QZ_TRY(const size_t got, read_at(length, piece));
    // The loop stops at the first empty read. So `length` is what is on disk now, which may differ
    // from size().
    if (got == 0) break;
    hasher.update(std::string_view(piece.data(), got));
    length += got;
  }
  return ContentDigest{.sha256_hex = hasher.finish_hex(), .length = length};
}

}  // namespace quenzil::app
