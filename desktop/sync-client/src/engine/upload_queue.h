// Queuing the upload of a local file. A queued upload carries a copy of the
// file's content taken when it was queued, so a restart still has it and
// what goes up is what was queued. On an engine with a state store the copy
// goes into the store piece by piece as the file is read
// (sync-client/src/store/upload_content.h) and the push reads it back a piece at a time, so
// a file of any size costs one piece of memory. An engine without a store
// keeps the copy in the record, in memory, and so takes files of at most
// kMaxQueuedUploadBytes. The daemon's local changes and the developer tool
// queue uploads through here, on an engine they hold locked.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string_view>
#include <vector>

#include "base/file_system.h"
#include "sync-client/src/engine/sync_engine.h"
#include "sync-client/src/store/pending_mutation.h"
#include "sync-client/src/store/upload_content.h"

namespace quenzil::engine {

// 32 MiB, for an engine without a store: its queued files stay in memory
// until they are sent.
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

// Reads `file` through the engine's file system and queues its upload
// (enqueue_upload_content). Anything but a regular file fails with "<path>
// is not a regular file" without being read or waited on; on an engine
// without a store a file above kMaxQueuedUploadBytes fails as
// read_upload_content says, before anything is read.
Result<store::PendingMutationRecord> enqueue_file_upload(SyncEngine& engine,
                                                         store::UploadRequest upload,
                                                         const std::filesystem::path& file);

// Queues the upload of what `read` gives, in chunks of kUploadChunkSize, at
// the end of the queue: into the store as it is read when the engine has
// one, else into the record (more than kMaxQueuedUploadBytes fails with
// "content too large to queue for upload: more than <max> bytes"). A
// failure of `read` is returned unchanged and queues nothing; so does a
// failed save (enqueue_mutation), whose stored content is dropped again.
Result<store::PendingMutationRecord> enqueue_upload_content(SyncEngine& engine,
                                                            store::UploadRequest upload,
                                                            const store::ContentReader& read);

// The queued upload `mutation_id` gets `upload` (its base revision, its MIME
// type) and the content `read` gives in place of what it had, keeping its
// place in the queue, its attempts and its retry time: a file edited again
// while its upload waits sends its newest bytes. The record takes a new id,
// under which the new content is stored; the state is saved. When the queue
// holds no upload of that id: "no queued upload <id>". On any failure the
// queue stays as it was.
Result<store::PendingMutationRecord> replace_queued_upload(SyncEngine& engine,
                                                           std::string_view mutation_id,
                                                           store::UploadRequest upload,
                                                           const store::ContentReader& read);

}  // namespace quenzil::engine
