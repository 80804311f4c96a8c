// The part file a mirror-mode hydration downloads into before it renames the
// bytes over the target, so the target holds its old bytes or the whole new
// ones, also when the process dies midway. hydration.cc is the one user.
//
// The client marks every part file it creates (an extended attribute naming
// the target), so that it reuses its own leftover from an interrupted
// download and never truncates or deletes a file a user called "x.qzpart".
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string_view>

#include "app/src/sync_files/part_file_mark.h"
#include "base/error.h"
#include "base/file_system.h"

namespace quenzil::app {

// One open part file. Moving it moves the ownership; the destructor closes
// the file but leaves it on disk (remove() or commit() decide its fate).
class PartFile {
 public:
  // Creates the part file of `target`: under part_file_path(target) when no
  // file has that name or the one there is this client's part file of the
  // same target (it is emptied), otherwise under a fresh unique name
  // "<stem>.<8 hex digits>.qzpart" beside it. Never opens through a symbolic
  // link. The target's folder must exist. Blocking. `before_use` hears of
  // each name before the file under it is created or emptied (hydration
  // hides it from the file watcher first). Everything goes through `fs`,
  // which must outlive the part file.
  static base::Result<PartFile> create(base::FileSystem& fs, const std::filesystem::path& target,
                                       const std::function<void(const std::filesystem::path&)>& before_use = {});

  PartFile(PartFile&& other) noexcept;
  PartFile& operator=(PartFile&&) = delete;
  ~PartFile();

  const std::filesystem::path& path() const { return path_; }
  // Appends all of `bytes`.
  base::Status write(std::string_view bytes);
  // Puts the bytes on disk and closes the file.
  base::Status flush_and_close();
  // Renames the flushed file over `target`, with the replaced file's
  // permissions, and makes the rename durable (a folder that cannot be
  // flushed is logged, not failed: the bytes are in place).
  base::Status rename_over(const std::filesystem::path& target);
  // Deletes the file; once renamed there is nothing left to delete.
  void remove();

 private:
  PartFile(base::FileSystem& fs, std::unique_ptr<base::WritableFile> file, std::filesystem::path path)
      : fs_(&fs), file_(std::move(file)), path_(std::move(path)) {}
  base::FileSystem* fs_;
  std::unique_ptr<base::WritableFile> file_;  // none once closed
  std::filesystem::path path_;
  bool on_disk_ = true;
};

}  // namespace quenzil::app
