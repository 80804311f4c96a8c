// What a mirror pass placed in the sync folder (downloaded, or moved after
// its item; or seen at a path it hid, to move, just before the user took
// it away), by key, with how the pass left each file: the next cycle
// compares the folder with it for what the user did while the pass hid
// those paths from the watcher (hidden_writes.h). A first sync places every
// file of the drive, so the records are held compactly: written one after
// the other into large blocks (the key, less the beginning it shares with
// the block's first key, then the file's type, size, write time and inode,
// the numbers in as few bytes as they need), with no allocation per file. Not locked: AppState::placed_by_pass guards one.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string_view>
#include <utility>
#include <vector>

#include "base/file_system.h"

namespace quenzil::app {

// What the comparison looks at of a file as the pass left it.
struct LeftFile {
  base::FileType type = base::FileType::kOther;
  uint64_t size = 0;
  int64_t modified_ns = 0;
  uint64_t inode = 0;
  bool operator==(const LeftFile&) const = default;
};

// The file as `info` describes it.
LeftFile left_file(const base::FileInfo& info);

class PlacedFiles {
 public:
  PlacedFiles() = default;
  // A moved-from value is empty.
  PlacedFiles(PlacedFiles&& other) noexcept { swap(other); }
  PlacedFiles& operator=(PlacedFiles&& other) noexcept {
    PlacedFiles taken(std::move(other));
    swap(taken);
    return *this;
  }
  PlacedFiles(const PlacedFiles&) = delete;
  PlacedFiles& operator=(const PlacedFiles&) = delete;

  // Records `key` as left like `info`; it replaces an earlier record of the
  // same key.
  void record(std::string_view key, const base::FileInfo& info) { record(key, left_file(info)); }
  void record(std::string_view key, const LeftFile& left);

  bool empty() const { return blocks_.empty(); }
  void swap(PlacedFiles& other) noexcept;

  // Hands each key's last record to `visit`, in key order (byte order).
  void for_each(const std::function<void(std::string_view key, const LeftFile& left)>& visit) const;

 private:
  struct Block {
    std::unique_ptr<uint8_t[]> bytes;
    size_t used = 0;
    size_t size = 0;
  };
  static constexpr size_t kBlockBytes = 64 * 1024;

  std::vector<Block> blocks_;
};

}  // namespace quenzil::app
