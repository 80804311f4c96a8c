/*
 * Writes and checks the marker that ties a sync folder to the user name it was set up for. Record
 * builds "name\nfolder", makes the marker's private folder, replaces the file atomically and logs
 * the outcome without returning it. Check reads the marker and splits it at the first line feed.
 * It answers true only when the folder part matches this folder and the name part belongs to
 * someone else. Both functions turn the folder into text the same way, so they agree even on
 * folders that are not UTF-8.
 */
#include "app/src/auth/sync_folder_owner.h"

#include <string>

#include "app/src/paths/paths.h"
#include "base/ascii_case.h"
#include "base/file_system.h"
#include "base/files.h"
#include "base/log/log.h"
#include "base/utf8/decode.h"
#include "base/utf8/white_space.h"

namespace quenzil::app {

namespace {

constexpr const char* kFolderOwnerLogTarget = "quenzil_tauri_lib::auth::sync_folder_owner";

// A path as the marker and the log lines hold it: bytes that are not UTF-8
// as U+FFFD.

}  // namespace

std::filesystem::path sync_folder_owner_path(const std::filesystem::path& data_dir) {
  return data_dir / "sync_folder_owner";
}

void record_sync_folder_owner(base::FileSystem& fs, const std::filesystem::path& marker,
                              const std::filesystem::path& sync_root, std::string_view username) {
  // This is the same conversion check_sync_folder_owner applies, so a folder with bytes that are
  // not UTF-8 compares equal to its own record.
  const std::string root = base::utf8::path_text(sync_root);
  std::string content(username);
  content += '\n';
  content += root;
  // A folder that cannot be made shows up as the write's failure.
  if (marker.has_parent_path()) base::ignore_result(ensure_private_dir(fs, marker.parent_path()));
  if (auto written = base::write_file_atomically(fs, marker, content); !written) {
    QZ_LOG_WARN(kFolderOwnerLogTarget, "could not record the sync folder owner: {}", base::format_error_chain(written.error()));
    return;
  }
  QZ_LOG_INFO(kFolderOwnerLogTarget, "sync folder at {} recorded as '{}'", root, username);
}

bool check_sync_folder_owner(base::FileSystem& fs, const std::filesystem::path& marker,
                             const std::filesystem::path& sync_root, std::string_view username) {
  const auto content = base::read_whole_file(fs, marker);
  // An unreadable marker, or one that is not UTF-8, counts as no marker.
  if (!content || !base::utf8::is_valid(*content)) return false;
  // Only the first line feed splits the marker, so any further lines stay in the folder part and
  // make it differ from the folder.
  const size_t newline = content->find('\n');
  if (newline == std::string::npos) return false;
  const std::string root = base::utf8::path_text(sync_root);
  // Trimming removes a trailing "\r\n". After that the folder is compared byte for byte, so letter
  // case or a trailing separator makes it another folder.
  if (base::utf8::trim_white_space(std::string_view(*content).substr(newline + 1)) != root) return false;
  const std::string_view owner = base::utf8::trim_white_space(std::string_view(*content).substr(0, newline));
  // Only the stored owner is trimmed, not `username`. So " ann" does not match a stored "ann", and
  // an empty stored owner never matches a non-empty name.
  if (base::equals_ignoring_ascii_case(owner, username)) return false;
  QZ_LOG_WARN(kFolderOwnerLogTarget, "sync folder at {} holds files for '{}', not '{}' — not uploading anything found there",
              root, owner, username);
  return true;
}

}  // namespace quenzil::app
