// Open files and folders of the on-demand file service: the access rights
// and flags of an open, what a metadata query reports, and the handle that
// closes itself. Closing a handle under a connected sync root makes the
// service send the provider a close notification, as for any program.
#pragma once

#include <cstdint>
#include <string>

namespace quenzil::cfapi::platform {

class Platform;

// Access rights of create_file.
inline constexpr uint32_t kFileReadData = 0x1;
inline constexpr uint32_t kFileReadAttributes = 0x80;
inline constexpr uint32_t kFileWriteAttributes = 0x100;

// Flags of create_file. Without kFileFlagBackupSemantics a folder cannot be
// opened; without kFileFlagOpenReparsePoint a symbolic link is followed.
inline constexpr uint32_t kFileFlagBackupSemantics = 0x02000000;
inline constexpr uint32_t kFileFlagOpenReparsePoint = 0x00200000;

// Flags of cf_open_file_with_oplock.
inline constexpr uint32_t kCfOpenFileFlagExclusive = 1;
inline constexpr uint32_t kCfOpenFileFlagWriteAccess = 2;

// What get_file_info reports about an item, without following links.
struct FileBasicInfo {
  uint32_t file_attributes = 0;
  uint64_t file_size = 0;
  // A symbolic link or junction (always with kFileAttributeReparsePoint).
  bool name_surrogate = false;
  // The last write of the stored bytes (a file time) and the file's number
  // on its volume: while both and the size are what they were, nothing
  // wrote the file.
  int64_t last_write_time = 0;
  uint64_t file_id = 0;
};

// One item of a folder, as find_files lists it.
struct FolderEntry {
  std::u16string name;
  FileBasicInfo info;
};

// An open file or folder. Move-only; closes on destruction. It must not
// outlive the Platform that opened it.
class FileHandle {
 public:
  FileHandle() = default;
  FileHandle(Platform* platform, uint64_t id) : platform_(platform), id_(id) {}
  ~FileHandle() { close(); }
  FileHandle(FileHandle&& other) noexcept
      : platform_(other.platform_), id_(other.id_) { other.platform_ = nullptr; }
  FileHandle& operator=(FileHandle&& other) noexcept;
  FileHandle(const FileHandle&) = delete;
  FileHandle& operator=(const FileHandle&) = delete;

  bool is_open() const { return platform_ != nullptr; }
  uint64_t id() const { return id_; }
  // Closes now; a second close does nothing.
  void close();

 private:
  Platform* platform_ = nullptr;
  uint64_t id_ = 0;
};

}  // namespace quenzil::cfapi::platform
