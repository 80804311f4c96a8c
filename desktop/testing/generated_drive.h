// A drive made up to a given shape instead of described item by item: the
// standalone server's --generate, and benchmarks that need a large tree
// without a multi-megabyte seed file. One space "Generated" holds `folders`
// folders "folder-1" ... "folder-N", each holding `files_per_folder` files
// "file-1.txt" ... "file-M.txt"; numbers are padded with zeros to one width,
// so names sort in number order. A file's content is its path and a newline,
// repeated and cut to `file_size` bytes ("text/plain"). Like a JSON seed it
// goes through the model, so the feed starts with one entry per item: the
// space, then each folder followed by its files.
#pragma once

#include <cstdint>

#include "base/error.h"
#include "testing/drive_model.h"

namespace quenzil::testkit {

inline constexpr const char* kGeneratedSpaceName = "Generated";
inline constexpr uint64_t kDefaultGeneratedFileSize = 64;

struct GeneratedDrive {
  uint64_t folders = 0;
  uint64_t files_per_folder = 0;
  uint64_t file_size = kDefaultGeneratedFileSize;

  // Every item the drive holds, the space included.
  uint64_t item_count() const { return 1 + folders * (1 + files_per_folder); }
};

base::Status generate_drive(DriveModel& model, const GeneratedDrive& shape);

}  // namespace quenzil::testkit
