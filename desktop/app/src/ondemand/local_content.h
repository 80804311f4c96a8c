// A local file whose content goes to the server from the file manager: a new
// file's creation or a saved file's upload. It is never held in memory whole:
// the hash and the upload read it from disk in upload-sized pieces, so a
// multi-gigabyte file costs one piece of memory. The backend's creations and
// uploads open one per write.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "base/error.h"
#include "base/file_system.h"

namespace quenzil::app {

// The upload chunk size: one piece of the hash and of the chunk stream.
inline constexpr uint64_t kContentPieceBytes = 524'288;

struct ContentDigest {
  std::string sha256_hex;  // lower-case hexadecimal
  uint64_t length = 0;     // the bytes hashed
  bool operator==(const ContentDigest&) const = default;
};

class LocalContent {
 public:
  LocalContent(LocalContent&& other) noexcept = default;
  LocalContent& operator=(LocalContent&&) = delete;
  LocalContent(const LocalContent&) = delete;
  LocalContent& operator=(const LocalContent&) = delete;
  ~LocalContent() = default;

  const std::string& path() const { return path_; }
  // The length when the file was opened (the transfer's total).
  uint64_t size() const { return size_; }

  // The SHA-256 and length of the bytes on disk now, read to the end.
  base::Result<ContentDigest> digest() const;
  // Reads up to buffer.size() bytes from `offset` into `buffer`; fewer only
  // at the end of the file, 0 past it.
  base::Result<size_t> read_at(uint64_t offset, std::span<char> buffer) const;

 private:
  friend base::Result<LocalContent> read_file_contents(base::FileSystem& fs, std::string_view path);
  LocalContent(std::unique_ptr<base::ReadableFile> file, std::string path, uint64_t size)
      : file_(std::move(file)), path_(std::move(path)), size_(size) {}

  std::unique_ptr<base::ReadableFile> file_;  // none once moved from
  std::string path_;
  uint64_t size_ = 0;
};

// The file system path of a local path as the provider reports it. The
// on-demand service writes "\" between components, and no name it accepts
// holds one, so each "\" becomes "/"; a path written with "/" stays as it is.
std::string disk_path(std::string_view local_path);

// Opens the regular file at `path` (a local path as the provider reports
// it) for reading through `fs` (which must outlive the content), never
// waiting to open it. Any failure (missing, a folder, a link, no access) is
// "read contents <path>: <the system's text>", as is every later read
// failure; anything else that is not a regular file (a FIFO, a device, a
// socket) is "read contents <path>: not a regular file".
base::Result<LocalContent> read_file_contents(base::FileSystem& fs, std::string_view path);

}  // namespace quenzil::app
