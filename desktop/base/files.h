// Whole-file reads, durable atomic writes and folder creation, on a
// FileSystem. write_file_atomically is how the client writes every JSON file
// it keeps ("settings.json", "auth.json", "sync_manifest.json",
// "conflicts.json", the state file) and the server files it puts into the
// sync folder: a reader, or the disk after a power loss, holds the old bytes
// or the new ones, never a mix and never nothing.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"
#include "base/file_system.h"

namespace quenzil::base {

struct AtomicWriteOptions {
  // The temporary file's path, in the target's folder; by default a fresh
  // unique name that is removed again when the write fails. A fixed name is
  // replaced by the next write of the same target, and is left behind by a
  // failed one.
  std::optional<std::filesystem::path> temp_path;
};

// Replaces (or creates) `path` with `bytes`, exactly as a direct write would
// leave them: they go to a temporary file beside it, which is synced,
// renamed over `path`, and the folder is synced, so a write that returned
// survives a power loss. The parent folder must exist. New files get mode
// 0600: the client's files hold tokens or file content. Before the rename a
// failure leaves `path` as it was. Errors name the step and its paths
// ("failed to write tmp file <temp>", "failed to rename <temp> → <path>",
// "failed to flush folder <folder>") with the operating system's text as
// the cause.
Status write_file_atomically(FileSystem& fs, const std::filesystem::path& path,
                             std::string_view bytes, const AtomicWriteOptions& options = {});

// Takes the bytes of a file piece by piece, in order.
using ByteSink = std::function<Status(std::string_view piece)>;

// write_file_atomically of the bytes `produce` hands to the sink it is
// given, in as many pieces as it likes, so that a large file made as it
// goes is never held whole in memory. A failure that `produce` returns (its
// own, or the sink's passed on) is a failed write of the temporary file:
// "failed to write tmp file <temp>" with its root cause, `path` unchanged.
Status write_file_atomically_from(FileSystem& fs, const std::filesystem::path& path,
                                  const std::function<Status(const ByteSink&)>& produce,
                                  const AtomicWriteOptions& options = {});

// Whether `file_name` has the form of write_file_atomically's own temporary
// files ("<name>.tmp-" and 12 lower-case hexadecimal digits): a leftover of
// an interrupted write, never a file of the user's.
bool is_atomic_write_temp_name(std::string_view file_name);

// The whole content of `path`. Opening never waits on a FIFO.
Result<std::string> read_whole_file(FileSystem& fs, const std::filesystem::path& path);

// Creates `folder` and whichever of its parents are missing, each with
// `permissions` and synced into its parent. Folders that exist are left as
// they are; something else in the way is an error.
Status create_folders(FileSystem& fs, const std::filesystem::path& folder,
                      uint32_t permissions = 0700);

}  // namespace quenzil::base
