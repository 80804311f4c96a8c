// The file work of the mirror pass, all through the state's FileSystem: where
// a server path may be written (never outside the sync folder, never through
// a link), and the download of a revision into a temporary file beside its
// target.
// The mirror pass, the settling of conflicted uploads and the start-up look
// at the folder use it. Blocking.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

#include "app/src/sync_files/manifest_hash.h"
#include "base/error.h"
#include "base/file_system.h"
#include "sync-client/src/engine/download_client.h"

namespace quenzil::app {

// The local path of the server path `key` below `root`. Refused, before
// anything on disk is touched, with "refusing to write '<key>': the path
// leaves the sync folder" when the key is unsafe (is_safe_relative_path) or
// names the root, and with "refusing to write '<key>': <folder> is a link"
// ("... is not a folder") when something on the way down is one.
base::Result<std::filesystem::path> mirror_target(base::FileSystem& files, const std::filesystem::path& root,
                                                  std::string_view key);

// Creates the folders between `root` and `target`'s folder that are missing.
base::Status make_parent_folders(base::FileSystem& files, const std::filesystem::path& root,
                                 const std::filesystem::path& target);

// Removes `folder` and the folders above it up to `root`, while they are
// empty and `server_has(key)` says the server has no live folder at their
// path (a folder the files moved out of, on a colleague's move).
// `removing`, when given, is told of each folder just before it goes.
void remove_emptied_folders(base::FileSystem& files, const std::filesystem::path& root, std::filesystem::path folder,
                            const std::function<bool(const std::string& key)>& server_has,
                            const std::function<void(const std::filesystem::path& folder)>& removing = {});

// ".<name>.qztmp" beside `target`: the client's own name, never a change.
std::filesystem::path mirror_temp_path(const std::filesystem::path& target);

// The paths are kept as text and the hash as the manifest keeps it: the
// pass holds a finished download for each of its lanes' queued places, and
// a std::filesystem::path also holds a copy of each of its components.
struct DownloadedFile {
  std::string temp;  // holds the bytes, not yet synced
  ManifestHash sha256;
  uint64_t size = 0;
};

// Told of each piece once it is written: its length and the bytes written
// so far. An error ends the download with it.
using PieceWritten = std::function<base::Status(uint64_t piece_bytes, uint64_t done_bytes)>;

// Streams the revision from the server into mirror_temp_path(target) (a
// leftover of a killed pass is replaced), created with `permissions` and
// carrying the part-file mark (part_file_mark.h), so that the next start
// clears it if the process ends before it is placed; take_download_mark
// takes the mark off as it is placed. The bytes must come in order and be
// exactly `size` long. On failure no temporary file stays.
base::Result<DownloadedFile> download_to_temp(base::FileSystem& files, engine::DownloadClient& client,
                                              std::string_view item_id, std::string_view revision_id,
                                              uint64_t size, const std::filesystem::path& target,
                                              uint32_t permissions, const PieceWritten& written = {});

// Takes the part-file mark off a finished download before it goes to its
// target: the user's document must not carry it. A file system that keeps
// no marks has none to take.
void take_download_mark(base::FileSystem& files, const DownloadedFile& downloaded);

}  // namespace quenzil::app
