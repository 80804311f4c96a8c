// What the client knows of the bytes of a local file it put in step with
// the server, and the check that a file on disk still holds them. A file
// found on disk becomes an in-sync placeholder only when it passes: an edit
// made while the provider was not watching must count as a local edit, or
// the next refresh would replace it with the server's revision.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"
#include "sync-client-windows-cfapi/platform/platform.h"
#include "sync-client-windows-cfapi/src/provider_backend.h"

namespace quenzil::cfapi {

// How a file looked, in the terms of get_file_info, when it was found
// holding known bytes: while it looks the same, nothing wrote it since.
struct FileStamp {
  uint64_t size = 0;
  int64_t last_write_time = 0;  // a file time
  uint64_t file_id = 0;

  bool operator==(const FileStamp&) const = default;
};

// The revision a local file was last downloaded or uploaded as, and the
// SHA-256 of those bytes (64 lower-case hexadecimal digits); with the
// file's stamp when it was last found holding them, a file that still
// shows that stamp is taken to hold them without being read.
struct KnownContent {
  std::string revision_id;
  std::string sha256_hex;
  std::optional<FileStamp> stamp = std::nullopt;

  bool operator==(const KnownContent&) const = default;
};

// What the caller knows of the local copy of `entry`'s item (the
// application answers from its sync manifest, keyed by the entry's
// `remote_path`); nothing when the client never put that file in step. An
// empty function knows nothing.
using KnownContentLookup = std::function<std::optional<KnownContent>(const PlaceholderEntry& entry)>;

// The SHA-256 of the file at `path` (a full path), read through the
// platform piece by piece.
base::Result<std::string> file_sha256_hex(platform::Platform& platform, std::string_view path);

}  // namespace quenzil::cfapi
