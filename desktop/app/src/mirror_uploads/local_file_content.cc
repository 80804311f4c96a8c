/*
 * Opens, hashes and streams files from the sync folder without following links. open_local_file
 * gives an open regular file or null, and the caller hands that open file to one of two readers.
 * digest_local_file reads it to its end once, for a SHA-256 and a length. local_file_reader gives
 * its bytes piece by piece and checks at the end that nothing rewrote the file meanwhile. Every
 * read failure goes through unreadable, so it names the path.
 */
#include "app/src/mirror_uploads/local_file_content.h"

#include <memory>
#include <optional>
#include <string_view>
#include <vector>

#include "app/src/sync_files/part_file_mark.h"
#include "base/files.h"
#include "base/sha256.h"
#include "sync-client/src/engine/upload_chunks.h"

namespace quenzil::app {
namespace {

namespace fs = std::filesystem;

// Keeps `cause` under the path's message, so the caller sees both what was read and why it failed.
base::Error unreadable(const fs::path& path, base::Error cause) {
  return base::Error("could not read " + path.string(), std::move(cause));
}

}  // namespace

base::Result<std::unique_ptr<base::ReadableFile>> open_local_file(base::FileSystem& files,
                                                                  const fs::path& path) {
  auto opened = files.open_for_reading(path, base::Links::kRefuse);
  if (!opened) {
    // Why it could not be opened: gone, or a link, is nothing to read.
    auto found = files.link_info(path);
    // A failed lookup falls through to the open's own error. A lookup that finds nothing (gone),
    // or finds something other than a regular file (a link, say), gives null and no error.
    if (found && (!*found || (*found)->type != base::FileType::kRegular)) {
      return std::unique_ptr<base::ReadableFile>();
    }
    return std::unexpected(unreadable(path, std::move(opened).error()));
  }
  auto info = (*opened)->info();
  if (!info) return std::unexpected(unreadable(path, std::move(info).error()));
  // Judged on the open handle, not on the path, so what is returned is exactly what was opened.
  if (info->type != base::FileType::kRegular) return std::unique_ptr<base::ReadableFile>();
  return std::move(*opened);
}

base::Result<LocalDigest> digest_local_file(base::ReadableFile& file, const fs::path& path) {
  // One upload chunk of memory, reused for every read whatever the file's size.
  std::vector<char> piece(engine::kUploadChunkSize);
  base::Sha256Hasher hash;
  LocalDigest digest;
  for (;;) {
    auto got = file.read(piece);
    if (!got) return std::unexpected(unreadable(path, std::move(got).error()));
    // A zero-byte read is the end: an empty file gives size 0 and the hash of no bytes.
    if (*got == 0) break;
    hash.update(std::string_view(piece.data(), *got));
    digest.size += *got;
  }
  digest.sha256 = hash.finish_hex();
  return digest;
}

store::ContentReader local_file_reader(base::ReadableFile& file, const fs::path& path, bool& changed) {
  struct Progress {
    std::optional<base::FileInfo> before;
    // Bytes handed out so far, compared with the file's length at the end.
    uint64_t given = 0;
  };
  // Shared by the reader's copies.
  auto progress = std::make_shared<Progress>();
  return [&file, &path, &changed, progress](std::span<char> buffer) -> base::Result<size_t> {
    // Only the first call records the file's state, before any byte is read; the end check
    // compares against it.
    if (!progress->before) {
      auto before = file.info();
      if (!before) return std::unexpected(unreadable(path, std::move(before).error()));
      progress->before = *before;
    }
    auto got = file.read(buffer);
    if (!got) return std::unexpected(unreadable(path, std::move(got).error()));
    progress->given += *got;
    if (*got > 0) return *got;
    auto now = file.info();
    if (!now) return std::unexpected(unreadable(path, std::move(now).error()));
    const base::FileInfo& before = *progress->before;
    // Example: before says 100 bytes and the reads gave 100, but now says 120. The file grew while
    // it was read, so the last read fails. Equal sizes with an unchanged modification time pass.
    if (now->size != progress->given || before.size != progress->given || now->modified_ns != before.modified_ns) {
      changed = true;
      return std::unexpected(unreadable(path, base::Error("it changed while it was read")));
    }
    return 0;
  };
}

bool is_client_transfer_file(base::FileSystem& files, const fs::path& path) {
  const std::string name = path.filename().string();
  constexpr std::string_view kTempSuffix = ".qztmp";
  // Example: ".a.qztmp" (8 characters) is longer than 7, starts with '.' and ends with the suffix,
  // so it matches. ".qztmp" alone (6 characters) does not.
  if (name.size() > kTempSuffix.size() + 1 && name.starts_with('.') && name.ends_with(kTempSuffix)) return true;
  return base::is_atomic_write_temp_name(name) || is_client_part_file(files, path);
}

}  // namespace quenzil::app
