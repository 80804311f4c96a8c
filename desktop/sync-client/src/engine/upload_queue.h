// Queuing the upload of a local file. A queued upload carries the file's
// whole content: it is stored with the queue, as bytes in the queue row (so
// a restart still has it), held in memory once (every copy of the record
// shares it) and pushed from memory. To keep that bounded, the queue takes
// files of at most kMaxQueuedUploadBytes; a larger file is refused with a
// clear error before anything is read, and the caller uploads it another
// way (the upload calls stream from any buffer). The developer tool queues
// uploads through here, on an engine it holds locked.
#pragma once

#include <cstdint>
#include <filesystem>
#include <vector>

#include "base/file_system.h"
#include "engine/sync_engine.h"
#include "store/pending_mutation.h"

namespace quenzil::engine {

// 32 MiB: every queued file stays in memory until it is sent.
inline constexpr uint64_t kMaxQueuedUploadBytes = 32ull * 1024 * 1024;

// The whole content of `file`, read through `fs`. Anything but a regular
// file (a folder, a FIFO, a device) fails with "<path> is not a regular
// file" without being read or waited on. A file larger than `max_bytes`
// fails with "<path> is too large to queue for upload: <n> bytes, at most
// <max> bytes" before anything is read; a failed allocation fails with "not
// enough memory to read <path> (<n> bytes)" instead of ending the process; a
// file that grows while it is read fails rather than giving a cut copy.
Result<std::vector<uint8_t>> read_upload_content(base::FileSystem& fs,
                                                 const std::filesystem::path& file,
                                                 uint64_t max_bytes = kMaxQueuedUploadBytes);

// Reads `file` through the engine's file system and queues its upload with
// chunks of kUploadChunkSize at the end of the queue (enqueue_mutation: the
// record is saved or not queued).
Result<store::PendingMutationRecord> enqueue_file_upload(SyncEngine& engine,
                                                         store::UploadRequest upload,
                                                         const std::filesystem::path& file);

}  // namespace quenzil::engine
