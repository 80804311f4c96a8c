/*
 * Builds the generated drive through the model: the space first, then each folder followed by its
 * files, which gives the change feed that order. The first failure from the model stops generation
 * and is returned wrapped, and items already made stay in the model.
 */
#include "testing/generated_drive.h"

#include <fmt/format.h>

#include <algorithm>
#include <string>

namespace quenzil::testkit {
namespace {

// "folder-007" for 7 of up to 100.
std::string numbered(const char* stem, uint64_t number, uint64_t count, const char* suffix) {
  // The width is the digit count of `count`: with 10 folders it is 2, so folder 7 is "folder-07";
  // with 3 files it is 1, so no padding.
  const std::size_t width = std::to_string(count).size();
  return fmt::format("{}-{:0{}}{}", stem, number, width, suffix);
}

std::string file_content(const std::string& path, uint64_t size) {
  const std::string line = path + "\n";
  std::string content;
  content.reserve(size);
  // Appends whole lines and cuts the last one to reach `size` exactly. For a 32-byte line and size
  // 50 this is one full line plus 18 bytes; size 0 gives an empty string.
  while (content.size() < size) {
    content.append(line, 0, std::min<uint64_t>(line.size(), size - content.size()));
  }
  return content;
}

}  // namespace

base::Status generate_drive(DriveModel& model, const GeneratedDrive& shape) {
  auto space = model.add_space(kGeneratedSpaceName);
  if (!space) return base::fail("cannot generate the drive", std::move(space).error());
  const NewItemOptions text{"", "text/plain"};
  for (uint64_t f = 1; f <= shape.folders; ++f) {
    auto folder = model.create_folder(space->item_id, numbered("folder", f, shape.folders, ""));
    if (!folder) return base::fail("cannot generate the drive", std::move(folder).error());
    for (uint64_t n = 1; n <= shape.files_per_folder; ++n) {
      const std::string name = numbered("file", n, shape.files_per_folder, ".txt");
      auto file = model.put_file(folder->item_id, name,
                                 file_content(folder->path + "/" + name, shape.file_size), text);
      if (!file) return base::fail("cannot generate the drive", std::move(file).error());
    }
  }
  return {};
}

}  // namespace quenzil::testkit
