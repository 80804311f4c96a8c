#include "app/src/daemon/sent_folder_deletes.h"

#include <optional>
#include <string>
#include <utility>

#include "app/src/daemon/daemon_log.h"
#include "app/src/paths/paths.h"
#include "app/src/sync_files/data_files.h"
#include "base/files.h"
#include "base/json/reader.h"
#include "base/json/value_readers.h"
#include "base/json/writer.h"
#include "base/log/log.h"

namespace quenzil::app {
namespace {

namespace fs = std::filesystem;

// The file holds one list of strings: each record's item id, then its path.
base::Result<std::vector<SentFolderDelete>> decode(std::string_view text) {
  base::json::Reader reader(text);
  QZ_TRY(std::vector<std::string> strings, base::json::deserialize_json_string_list(reader));
  if (reader.peek_token()) return std::unexpected(reader.peek_error("trailing characters"));
  if (strings.size() % 2 != 0) return base::fail("an item id without its path");
  std::vector<SentFolderDelete> deletes;
  for (size_t at = 0; at < strings.size(); at += 2) {
    deletes.push_back(SentFolderDelete{.item_id = std::move(strings[at]), .path = std::move(strings[at + 1])});
  }
  return deletes;
}

}  // namespace

std::vector<SentFolderDelete> load_sent_folder_deletes(base::FileSystem& files, const fs::path& data_dir) {
  const fs::path path = sent_folder_deletes_path(data_dir);
  if (auto found = files.info(path); found && !*found) return {};
  auto bytes = base::read_whole_file(files, path);
  if (!bytes) {
    QZ_LOG_WARN(kDaemonLogTarget, "could not read {}: {}", path.string(), base::format_error_chain(bytes.error()));
    return {};
  }
  auto deletes = decode(*bytes);
  if (!deletes) {
    QZ_LOG_WARN(kDaemonLogTarget, "could not decode {}: {}", path.string(), deletes.error().message());
    return {};
  }
  return std::move(*deletes);
}

base::Status save_sent_folder_deletes(base::FileSystem& files, const fs::path& data_dir,
                                      std::span<const SentFolderDelete> deletes) {
  const fs::path path = sent_folder_deletes_path(data_dir);
  if (deletes.empty()) {
    auto found = files.info(path);
    if (found && !*found) return {};
    if (auto removed = files.remove_file(path); !removed) {
      return base::fail("failed to remove " + path.filename().string(), std::move(removed).error());
    }
    return {};
  }
  base::json::JsonValue list = base::json::JsonValue::array();
  for (const SentFolderDelete& deletion : deletes) {
    list.push_back(deletion.item_id);
    list.push_back(deletion.path);
  }
  QZ_TRY_VOID(ensure_private_dir(files, data_dir));
  if (auto written = base::write_file_atomically(files, path, base::json::to_compact_text(list)); !written) {
    return base::fail("failed to write " + path.filename().string(), std::move(written).error());
  }
  return {};
}

}  // namespace quenzil::app
