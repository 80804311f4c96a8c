#include "engine/upload_queue.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <new>
#include <string>
#include <utility>

#include <fmt/format.h>

#include "engine/upload_chunks.h"

namespace quenzil::engine {
namespace {

class FileDescriptor {
 public:
  explicit FileDescriptor(int fd) : fd_(fd) {}
  ~FileDescriptor() {
    if (fd_ >= 0) ::close(fd_);
  }
  FileDescriptor(const FileDescriptor&) = delete;
  FileDescriptor& operator=(const FileDescriptor&) = delete;
  int get() const { return fd_; }

 private:
  int fd_;
};

base::Error os_error(const std::string& what, const std::filesystem::path& file, int error) {
  return base::Error(fmt::format("failed to {} {}: {}", what, file.string(), std::strerror(error)));
}

base::Error too_large(const std::filesystem::path& file, uint64_t size, uint64_t max_bytes) {
  return base::Error(fmt::format("{} is too large to queue for upload: {} bytes, at most {} bytes",
                                 file.string(), size, max_bytes));
}

}  // namespace

Result<std::vector<uint8_t>> read_upload_content(const std::filesystem::path& file,
                                                 uint64_t max_bytes) {
  FileDescriptor fd(::open(file.c_str(), O_RDONLY | O_CLOEXEC));
  if (fd.get() < 0) return std::unexpected(os_error("open", file, errno));
  struct stat info {};
  if (::fstat(fd.get(), &info) != 0) return std::unexpected(os_error("read", file, errno));
  if (!S_ISREG(info.st_mode)) return base::fail(file.string() + " is not a regular file");
  const auto size = static_cast<uint64_t>(info.st_size);
  if (size > max_bytes) return std::unexpected(too_large(file, size, max_bytes));

  std::vector<uint8_t> bytes;
  try {
    bytes.resize(size);
  } catch (const std::bad_alloc&) {
    return base::fail(fmt::format("not enough memory to read {} ({} bytes)", file.string(), size));
  }
  size_t filled = 0;
  for (;;) {
    // At the expected end, one byte more is asked for: a file that grew
    // since its size was read is not what the size said.
    uint8_t probe = 0;
    uint8_t* into = filled < bytes.size() ? bytes.data() + filled : &probe;
    const size_t room = filled < bytes.size() ? bytes.size() - filled : 1;
    const ssize_t got = ::read(fd.get(), into, room);
    if (got < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(os_error("read", file, errno));
    }
    if (got == 0) break;
    if (into == &probe) return base::fail(file.string() + " changed while it was being read");
    filled += static_cast<size_t>(got);
  }
  bytes.resize(filled);  // a file that shrank meanwhile: what was there
  return bytes;
}

Result<store::PendingMutationRecord> enqueue_file_upload(SyncEngine& engine,
                                                         store::UploadRequest upload,
                                                         const std::filesystem::path& file) {
  QZ_TRY(std::vector<uint8_t> bytes, read_upload_content(file));
  return engine.enqueue_mutation(store::QueuedUpload{
      .upload = std::move(upload),
      .bytes = std::move(bytes),
      .chunk_size = kUploadChunkSize,
  });
}

}  // namespace quenzil::engine
