// The simulator's access to the real folders behind its items: POSIX calls
// that never follow a symbolic link, with their errors as the service's
// result codes.
#pragma once

#include <sys/stat.h>

#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

#include "sync-client-windows-cfapi/platform/result_codes.h"

namespace quenzil::cfapi::platform {

HResult hresult_from_errno(int error);

struct RealEntry {
  bool is_dir = false;
  bool is_link = false;
  uint64_t size = 0;
  int64_t inode = 0;
  int64_t modified_ns = 0;  // the last write, since 1970
};

// What a status says of an item.
RealEntry entry_of(const struct stat& st);

// lstat; the errno when it fails.
std::expected<RealEntry, int> stat_entry(const std::filesystem::path& path);

// True when one of the components of `relative` below `base`, the last one
// excepted, is a symbolic link: going through it could leave `base`.
bool crosses_link(const std::filesystem::path& base, std::string_view relative);

// Writes all of `bytes` at `offset` of the open file `fd`: 0 or the errno.
int write_all(int fd, uint64_t offset, std::string_view bytes);
// Up to `length` bytes from `offset` of `fd` (fewer at its end).
std::expected<std::string, int> read_all(int fd, uint64_t offset, uint64_t length);

// These answer 0 or the errno of the call that failed.
// A new file of `size` bytes that holds no data yet (sparse).
int create_sparse_file(const std::filesystem::path& path, uint64_t size);
// Drops the file's data and gives it `size` bytes that hold none.
int empty_file(const std::filesystem::path& path, uint64_t size);
int set_file_size(const std::filesystem::path& path, uint64_t size);
int write_at(const std::filesystem::path& path, uint64_t offset, std::string_view bytes);
// Replaces the file's content with `bytes`, creating it when missing.
int write_whole(const std::filesystem::path& path, std::string_view bytes);
std::expected<std::string, int> read_at(const std::filesystem::path& path, uint64_t offset, uint64_t length);

}  // namespace quenzil::cfapi::platform
