/*
 * Does the disk work of putting server files below the sync root: it resolves a key to a path that
 * passes the root and link checks, creates missing parent folders, streams a revision into a
 * marked temporary file beside its target, and removes folders left empty. download_to_temp
 * reports each appended piece with a running total, and closes the file before it judges the
 * result.
 */
#include "app/src/apply/mirror_files.h"

#include <fmt/format.h>

#include <memory>
#include <vector>

#include "app/src/sync_files/key_paths.h"
#include "app/src/sync_files/link_free_path.h"
#include "app/src/sync_files/part_file_mark.h"
#include "app/src/sync_files/sync_root_write.h"
#include "app/src/ondemand/revision_stream.h"

namespace quenzil::app {
namespace {

namespace fs = std::filesystem;

// New folders in the sync folder get the usual permissions (less the umask).
constexpr uint32_t kFolderPermissions = 0777;

// Drops a file this code made; a failure leaves a name the next pass replaces.
void discard(base::FileSystem& files, const fs::path& path) { base::ignore_result(files.remove(path)); }

}  // namespace

base::Result<fs::path> mirror_target(base::FileSystem& files, const fs::path& root, std::string_view key) {
  // Checks the key as text first, so a key that leaves the root fails before any disk look.
  QZ_TRY(fs::path target, checked_local_path_for_key(root, key));
  QZ_TRY_VOID(refuse_links_on_the_way(files, root, target, key));
  return target;
}

base::Status make_parent_folders(base::FileSystem& files, const fs::path& root, const fs::path& target) {
  for (const fs::path& folder : folders_between(root, target)) {
    QZ_TRY(const std::optional<base::FileInfo> found, files.link_info(folder));
    // link_info does not follow links, so a link to a folder fails here as "not a folder".
    if (found && found->type == base::FileType::kFolder) continue;
    if (found) return base::fail(fmt::format("{} is not a folder", folder.string()));
    QZ_TRY_VOID(files.create_folder(folder, kFolderPermissions));
  }
  return {};
}

fs::path mirror_temp_path(const fs::path& target) { return sync_root_temp_path(target); }

base::Result<DownloadedFile> download_to_temp(base::FileSystem& files, engine::DownloadClient& client,
                                              std::string_view item_id, std::string_view revision_id,
                                              uint64_t size, const fs::path& target, uint32_t permissions,
                                              const PieceWritten& written) {
  const fs::path temp = mirror_temp_path(target);
  // A leftover that cannot be removed fails the download before anything is created.
  QZ_TRY(const std::optional<base::FileInfo> leftover, files.link_info(temp));
  if (leftover) QZ_TRY_VOID(files.remove(temp));
  QZ_TRY(std::unique_ptr<base::WritableFile> file, files.create_file(temp, permissions));
  // Without extended attributes the file stays unmarked: a kill then leaves
  // it until the next download of the same target replaces it.
  base::ignore_result(file->set_attribute(kPartFileMarkAttribute, target.filename().string()));
  uint64_t done = 0;
  const RevisionSink append = [&](std::string_view bytes) -> base::Status {
    QZ_TRY_VOID(file->append(bytes));
    done += bytes.size();
    // done counts appended bytes, so pieces of 10 and 30 report (10, 10) and then (30, 40).
    return written ? written(bytes.size(), done) : base::Status();
  };
  auto streamed = download_revision_into(client, item_id, revision_id, size, append);
  // A short or long stream is turned into a failure: 90 bytes against a size of 100 gives
  // "received 90 bytes, expected 100".
  if (streamed && streamed->size_bytes != size) {
    streamed = base::fail(fmt::format("received {} bytes, expected {}", streamed->size_bytes, size));
  }
  // Closed even after a failed stream, so the handle never outlives the call; when both fail, the
  // stream's error is returned.
  base::Status closed = file->close();
  if (!streamed || !closed) {
    discard(files, temp);
    return std::unexpected(!streamed ? std::move(streamed).error() : std::move(closed).error());
  }
  return DownloadedFile{.temp = temp.native(), .sha256 = streamed->sha256_hex, .size = size};
}

void take_download_mark(base::FileSystem& files, const DownloadedFile& downloaded) {
  base::ignore_result(files.remove_attribute(downloaded.temp, kPartFileMarkAttribute));
}

void remove_emptied_folders(base::FileSystem& files, const std::filesystem::path& root, std::filesystem::path folder,
                            const std::function<bool(const std::string& key)>& server_has,
                            const std::function<void(const std::filesystem::path& folder)>& removing) {
  // The length test stops the climb once parent_path no longer lies below root, even when no path
  // compares equal to root.
  while (folder != root && folder.native().size() > root.native().size()) {
    const auto key = relative_key(root, folder);
    // Stops at the first folder the server still has, or whose key cannot be derived; everything
    // above it stays.
    if (!key || key->empty() || server_has(*key)) return;
    auto listed = files.list(folder);
    if (!listed || !listed->empty()) return;
    if (removing) removing(folder);
    // A failed remove stops the climb, since a parent that still holds this folder is not empty.
    if (!files.remove(folder)) return;
    folder = folder.parent_path();
  }
}

}  // namespace quenzil::app
