/*
 * Saves and loads a short list of string pairs as one flat JSON list of strings, two per pair.
 * save_string_pairs flattens the pairs and writes the file atomically, or removes the file when
 * there are none, so an empty list and a missing file mean the same thing. load_string_pairs reads
 * the file back through decode and turns absence and every failure into an empty list.
 */
#include "app/src/sync_files/string_pairs_file.h"

#include <string_view>

#include "app/src/paths/paths.h"
#include "app/src/sync_files/sync_files_log.h"
#include "base/files.h"
#include "base/json/reader.h"
#include "base/json/value_readers.h"
#include "base/json/writer.h"
#include "base/log/log.h"

namespace quenzil::app {
namespace {

namespace fs = std::filesystem;

// Reads one whole JSON list of strings and regroups it by twos: ["a","b","c","d"] gives ("a","b")
// and ("c","d"). Anything after the list, or an odd count, fails.
base::Result<std::vector<StringPair>> decode(std::string_view text) {
  base::json::Reader reader(text);
  QZ_TRY(std::vector<std::string> strings, base::json::deserialize_json_string_list(reader));
  if (reader.peek_token()) return std::unexpected(reader.peek_error("trailing characters"));
  if (strings.size() % 2 != 0) return base::fail("a string without its pair");
  std::vector<StringPair> pairs;
  pairs.reserve(strings.size() / 2);
  for (size_t at = 0; at < strings.size(); at += 2) {
    pairs.emplace_back(std::move(strings[at]), std::move(strings[at + 1]));
  }
  return pairs;
}

}  // namespace

base::Status save_string_pairs(base::FileSystem& files, const fs::path& path, std::span<const StringPair> pairs) {
  const std::string name = path.filename().string();
  // No pairs means no file. A file already absent is success; a failed info() falls through to the
  // remove attempt.
  if (pairs.empty()) {
    auto found = files.info(path);
    if (found && !*found) return {};
    if (auto removed = files.remove_file(path); !removed) {
      return base::fail("failed to remove " + name, std::move(removed).error());
    }
    return {};
  }
  base::json::JsonValue list = base::json::JsonValue::array();
  for (const auto& [first, second] : pairs) {
    list.push_back(first);
    list.push_back(second);
  }
  // The folder is made before the write, so a first save into a missing data folder succeeds.
  QZ_TRY_VOID(ensure_private_dir(files, path.parent_path()));
  if (auto written = base::write_file_atomically(files, path, base::json::to_compact_text(list)); !written) {
    return base::fail("failed to write " + name, std::move(written).error());
  }
  return {};
}

std::vector<StringPair> load_string_pairs(base::FileSystem& files, const fs::path& path) {
  // A missing file is the usual no-records case and logs nothing; read and decode failures log a
  // warning and also give no pairs.
  if (auto found = files.info(path); found && !*found) return {};
  auto bytes = base::read_whole_file(files, path);
  if (!bytes) {
    QZ_LOG_WARN(kLocalFilesLogTarget, "could not read {}: {}", path.string(), base::format_error_chain(bytes.error()));
    return {};
  }
  auto pairs = decode(*bytes);
  if (!pairs) {
    QZ_LOG_WARN(kLocalFilesLogTarget, "could not decode {}: {}", path.string(), pairs.error().message());
    return {};
  }
  return std::move(*pairs);
}

}  // namespace quenzil::app
