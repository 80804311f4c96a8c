/*
 * Converts SentFolderDelete records to and from the string-pair file at sent_folder_deletes_path
 * under the data folder. Loading and saving hand all reading, writing and error handling to
 * load_string_pairs and save_string_pairs.
 */
#include "app/src/daemon/sent_folder_deletes.h"

#include <string>
#include <utility>

#include "app/src/sync_files/data_files.h"
#include "app/src/sync_files/string_pairs_file.h"

namespace quenzil::app {

namespace fs = std::filesystem;

// The file holds each record's item id, then its path.
std::vector<SentFolderDelete> load_sent_folder_deletes(base::FileSystem& files, const fs::path& data_dir) {
  std::vector<SentFolderDelete> deletes;
  for (auto& [item_id, path] : load_string_pairs(files, sent_folder_deletes_path(data_dir))) {
    deletes.push_back(SentFolderDelete{.item_id = std::move(item_id), .path = std::move(path)});
  }
  return deletes;
}

base::Status save_sent_folder_deletes(base::FileSystem& files, const fs::path& data_dir,
                                      std::span<const SentFolderDelete> deletes) {
  std::vector<StringPair> pairs;
  // One pair per record, in the same order, so loading gives the records back as saved.
  pairs.reserve(deletes.size());
  for (const SentFolderDelete& deletion : deletes) pairs.emplace_back(deletion.item_id, deletion.path);
  return save_string_pairs(files, sent_folder_deletes_path(data_dir), pairs);
}

}  // namespace quenzil::app
