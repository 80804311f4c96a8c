#include "engine/upload_queue.h"

#include <memory>
#include <new>
#include <string>
#include <utility>

#include <fmt/format.h>

#include "engine/upload_chunks.h"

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
  if (info.type != base::FileType::kRegular) {
    return base::fail(file.string() + " is not a regular file");
  }
  if (info.size > max_bytes) return std::unexpected(too_large(file, info.size, max_bytes));

  std::vector<uint8_t> bytes;
  try {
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
    const bool at_end = filled == bytes.size();
    const std::span<char> into =
        at_end ? std::span<char>(&probe, 1)
               : std::span<char>(reinterpret_cast<char*>(bytes.data()) + filled,
                                 bytes.size() - filled);
    QZ_TRY(size_t got, opened->read(into));
    if (got == 0) break;
    if (at_end) return base::fail(file.string() + " changed while it was being read");
    filled += got;
  }
  bytes.resize(filled);  // a file that shrank meanwhile: what was there
  return bytes;
}

Result<store::PendingMutationRecord> enqueue_file_upload(SyncEngine& engine,
                                                         store::UploadRequest upload,
                                                         const std::filesystem::path& file) {
  QZ_TRY(std::vector<uint8_t> bytes, read_upload_content(engine.file_system(), file));
  return engine.enqueue_mutation(store::QueuedUpload{
      .upload = std::move(upload),
      .bytes = std::move(bytes),
      .chunk_size = kUploadChunkSize,
  });
}

}  // namespace quenzil::engine
