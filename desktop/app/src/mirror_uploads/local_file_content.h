// Reading a file in the sync folder the safe way, for everything that sends
// or compares local content (local change handling, the mirror pass's
// conflict check): through the state's FileSystem, never through a symbolic
// link (it may point out of the sync folder), never waiting on a FIFO or a
// device, regular files only, and in upload-sized pieces so that a file of
// any size costs one piece of memory. Also the files the client itself puts
// into the sync folder while it writes, which are never local changes.
// Blocking.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>

#include "base/error.h"
#include "base/file_system.h"
#include "sync-client/src/store/upload_content.h"

namespace quenzil::app {

// The file at `path`, open for reading from its start. Null (not an error)
// when nothing is there or what is there is no regular file (a folder, a
// link, a FIFO, a socket, a device). A file that cannot be opened or looked
// at fails with "could not read <path>" and the cause.
base::Result<std::unique_ptr<base::ReadableFile>> open_local_file(base::FileSystem& fs,
                                                                  const std::filesystem::path& path);

struct LocalDigest {
  std::string sha256;  // lower-case hexadecimal
  uint64_t size = 0;
  bool operator==(const LocalDigest&) const = default;
};

// Reads `file` (opened at `path`) to its end: the SHA-256 and the length of
// its bytes. A failed read is "could not read <path>" with the cause.
base::Result<LocalDigest> digest_local_file(base::ReadableFile& file,
                                            const std::filesystem::path& path);

// Gives `file`'s bytes to whoever stores or sends them; a failed read is
// "could not read <path>" with the cause. At the file's end it looks at the
// open file again: when its length is not the count of bytes given, or its
// length or modification time are not what they were before the first
// read, another program wrote it meanwhile and the bytes given are no
// version it ever held (the start of one and the rest of another): that
// last read fails with "could not read <path>: it changed while it was
// read" and sets `changed`. All three must outlive the reader.
store::ContentReader local_file_reader(base::ReadableFile& file, const std::filesystem::path& path,
                                       bool& changed);

// Whether the file at `path` is one the client writes itself while it
// brings server content in: a download's part file (".qzpart", marked as
// the client's), an atomic write's temporary file (".<name>.qztmp",
// "<name>.tmp-" and 12 hexadecimal digits). Also true for one that a
// process killed mid-write left behind. The part file's mark is read
// through `fs`.
bool is_client_transfer_file(base::FileSystem& fs, const std::filesystem::path& path);

}  // namespace quenzil::app
