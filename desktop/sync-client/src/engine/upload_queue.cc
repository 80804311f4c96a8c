/*
 * Takes a copy of an upload's content when it is queued and records the upload among the engine's
 * pending mutations. enqueue_file_upload opens and checks the file, then hands its reads to
 * enqueue_upload_content. That function makes a fresh id, has take_content write the content into
 * the store under that id (or into the record when there is no store), and queues the record.
 * replace_queued_upload does the same for an existing record, in its place. When queuing or saving
 * fails after content was stored, discard drops that content again. read_upload_content is
 * separate: it reads a whole file into memory.
 */
#include "sync-client/src/engine/upload_queue.h"

#include <algorithm>
#include <cstddef>
#include <memory>
#include <new>
#include <string>
#include <utility>
#include <variant>

#include <fmt/format.h>

#include "base/blocking.h"
#include "base/uuid.h"
#include "sync-client/src/engine/upload_chunks.h"

namespace quenzil::engine {
namespace {

base::Error too_large(const std::filesystem::path& file, uint64_t size, uint64_t max_bytes) {
  return base::Error(fmt::format("{} is too large to queue for upload: {} bytes, at most {} bytes",
                                 file.string(), size, max_bytes));
}

}  // namespace

Result<std::vector<uint8_t>> read_upload_content(base::FileSystem& fs,
                                                 const std::filesystem::path& file,
                                                 uint64_t max_bytes) {
  // Opening never waits, so a FIFO is refused here instead of hanging.
  QZ_TRY(std::unique_ptr<base::ReadableFile> opened, fs.open_for_reading(file, base::Links::kFollow));
  QZ_TRY(base::FileInfo info, opened->info());
  // The type is taken from the opened file, not the path, so it is the type of what will actually
  // be read.
  if (info.type != base::FileType::kRegular) {
    return base::fail(file.string() + " is not a regular file");
  }
  // Refused before any allocation, so an oversized file costs no memory.
  if (info.size > max_bytes) return std::unexpected(too_large(file, info.size, max_bytes));

  std::vector<uint8_t> bytes;
  try {
    // This is the one allocation whose size comes from the file, so a bad_alloc here becomes an
    // error result.
    bytes.resize(info.size);
  } catch (const std::bad_alloc&) {
    return base::fail(
        fmt::format("not enough memory to read {} ({} bytes)", file.string(), info.size));
  }
  size_t filled = 0;
  for (;;) {
    // At the expected end, one byte more is asked for: a file that grew
    // since its size was read is not what the size said.
    char probe = 0;
    // Once filled reaches the size, the read goes into the one-byte probe, and a read of 0 then
    // means the file ended where its size said. For an empty file this happens on the first read.
    const bool at_end = filled == bytes.size();
    const std::span<char> into =
        at_end ? std::span<char>(&probe, 1)
               : std::span<char>(reinterpret_cast<char*>(bytes.data()) + filled,
                                 bytes.size() - filled);
    QZ_TRY(size_t got, opened->read(into));
    if (got == 0) break;
    // Data arriving in the probe means the file is now longer than info.size.
    if (at_end) return base::fail(file.string() + " changed while it was being read");
    filled += got;
  }
  bytes.resize(filled);  // a file that shrank meanwhile: what was there
  return bytes;
}

Result<store::PendingMutationRecord> enqueue_file_upload(SyncEngine& engine,
                                                         store::UploadRequest upload,
                                                         const std::filesystem::path& file) {
  // Opening never waits, so a FIFO is refused here instead of hanging.
  QZ_TRY(std::unique_ptr<base::ReadableFile> opened, engine.file_system().open_for_reading(file, base::Links::kFollow));
  QZ_TRY(base::FileInfo info, opened->info());
  if (info.type != base::FileType::kRegular) {
    return base::fail(file.string() + " is not a regular file");
  }
  // Only an engine without a store is limited here. For such an engine, take_content checks the
  // running total again while reading, because the file can grow after its size was taken.
  if (!engine.store() && info.size > kMaxQueuedUploadBytes) {
    return std::unexpected(too_large(file, info.size, kMaxQueuedUploadBytes));
  }
  return enqueue_upload_content(engine, std::move(upload),
                                [&](std::span<char> buffer) { return opened->read(buffer); });
}

namespace {

// The content of a new queued upload for `mutation_id`: stored when the
// engine has a store, else read into the record.
Result<store::QueuedUpload> take_content(SyncEngine& engine, const std::string& mutation_id,
                                         store::UploadRequest upload,
                                         const store::ContentReader& read) {
  // Both kinds of record use kUploadChunkSize, the size pieces are stored in and later sent in.
  store::QueuedUpload queued{.upload = std::move(upload),
                             .bytes = {},
                             .chunk_size = kUploadChunkSize,
                             .stored = std::nullopt};
  if (engine.store()) {
    // The pieces are keyed by mutation_id, the id the record will be queued under.
    QZ_TRY(store::StoredContent stored, base::run_blocking([&]() {
             return store::store_upload_content(*engine.store(), mutation_id, kUploadChunkSize, read);
           }));
    queued.stored = std::move(stored);
    return queued;
  }
  // One chunk-sized buffer is reused for every read; only its first got bytes are appended.
  std::vector<char> piece(kUploadChunkSize);
  std::vector<uint8_t> bytes;
  for (;;) {
    QZ_TRY(const size_t got, read(piece));
    if (got == 0) break;
    // Checked before appending, so bytes never exceed the limit: exactly kMaxQueuedUploadBytes is
    // taken, and one byte more fails.
    if (bytes.size() + got > kMaxQueuedUploadBytes) {
      return base::fail(fmt::format("content too large to queue for upload: more than {} bytes",
                                    kMaxQueuedUploadBytes));
    }
    bytes.insert(bytes.end(), piece.begin(), piece.begin() + static_cast<std::ptrdiff_t>(got));
  }
  queued.bytes = std::move(bytes);
  return queued;
}

// Drops content stored for a record that did not make it into the queue.
void discard(SyncEngine& engine, const store::QueuedUpload& queued) {
  // Only content that went into the store needs dropping; bytes held in the record go away with
  // it.
  if (queued.stored && engine.store()) {
    // Content left behind belongs to no queued record: the store drops it
    // when it is next opened.
    base::ignore_result(base::run_blocking(
        [&]() { return store::discard_upload_content(*engine.store(), queued.stored->key); }));
  }
}

}  // namespace

Result<store::PendingMutationRecord> enqueue_upload_content(SyncEngine& engine,
                                                            store::UploadRequest upload,
                                                            const store::ContentReader& read) {
  // The id is made before the content is taken so the store can key the pieces by it.
  QZ_TRY(std::string mutation_id, base::new_uuid_v4());
  QZ_TRY(store::QueuedUpload queued, take_content(engine, mutation_id, std::move(upload), read));
  auto record = engine.enqueue_mutation_as(std::move(mutation_id), queued);
  // A failed enqueue would leave stored pieces under an id that no record has, so they are
  // dropped. The enqueue's error is returned either way.
  if (!record) discard(engine, queued);
  return record;
}

Result<store::PendingMutationRecord> replace_queued_upload(SyncEngine& engine,
                                                           std::string_view mutation_id,
                                                           store::UploadRequest upload,
                                                           const store::ContentReader& read) {
  // A match needs both the id and the QueuedUpload kind, so a mutation of another kind under that
  // id is not replaced.
  const auto& queue = engine.state().pending_mutations;
  const auto at = std::find_if(queue.begin(), queue.end(), [&](const store::PendingMutationRecord& r) {
    return r.mutation_id == mutation_id && std::holds_alternative<store::QueuedUpload>(r.mutation);
  });
  if (at == queue.end()) return base::fail(fmt::format("no queued upload {}", mutation_id));
  // The position is kept as an index, and the record is reached again later through
  // engine.pending_mutations().
  const size_t index = static_cast<size_t>(at - queue.begin());
  // Under the new id, the new content's pieces stay apart from the old ones, which the unchanged
  // record still names until the save succeeds.
  QZ_TRY(std::string new_id, base::new_uuid_v4());
  QZ_TRY(store::QueuedUpload queued, take_content(engine, new_id, std::move(upload), read));
  // Texts are checked before the record is touched, so a refusal changes nothing in the queue and
  // drops only the content just stored.
  if (auto checked = store::check_mutation_texts(queued); !checked) {
    discard(engine, queued);
    return std::unexpected(std::move(checked).error());
  }
  store::PendingMutationRecord& record = engine.pending_mutations()[index];
  // A full copy, so that a failed save can restore the record. Only the id and the mutation
  // change, so attempt_count and next_attempt_at_ms are kept.
  store::PendingMutationRecord before = record;
  record.mutation_id = std::move(new_id);
  record.mutation = queued;
  // If the save fails, the old record goes back into its slot and the new content is dropped,
  // leaving the queue as it was.
  if (auto saved = engine.persist_state(); !saved) {
    engine.pending_mutations()[index] = std::move(before);
    discard(engine, queued);
    return std::unexpected(std::move(saved).error());
  }
  return engine.pending_mutations()[index];
}

}  // namespace quenzil::engine
