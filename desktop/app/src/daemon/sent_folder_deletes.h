// The folder deletes sent to the server whose aftermath this client has not
// looked at yet. A colleague may move a file into a folder just before the
// server takes its delete from here; the file goes with the folder while
// this client still has it where it was, and it goes up again from there
// (files_taken_with_folders, folder_delete_scope.h) once the pull after the
// delete shows it gone. The queue's row of the delete leaves before that
// pull: these records, saved in the data folder before a delete goes and
// dropped once its aftermath was looked at, leave that look owed to the
// next drain, or the next start, when the process ends in between.
#pragma once

#include <filesystem>
#include <span>
#include <string>
#include <vector>

#include "base/error.h"
#include "base/file_system.h"

namespace quenzil::app {

struct SentFolderDelete {
  std::string item_id;
  std::string path;  // the folder's path as the queue knew it

  bool operator==(const SentFolderDelete&) const = default;
};

// The saved records; none when there is no file, or, with a warning, when
// it cannot be read or decoded.
std::vector<SentFolderDelete> load_sent_folder_deletes(base::FileSystem& fs, const std::filesystem::path& data_dir);

// Writes the records whole and atomically ("failed to write
// folder_deletes_sent.json" with the cause); none leaves no file.
base::Status save_sent_folder_deletes(base::FileSystem& fs, const std::filesystem::path& data_dir,
                                      std::span<const SentFolderDelete> deletes);

}  // namespace quenzil::app
