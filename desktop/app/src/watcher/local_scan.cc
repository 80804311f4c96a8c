/*
 * Walks the sync folder depth first with an explicit stack of folders, listing one folder at a
 * time through base::FileSystem and handing each regular file or link to a visitor with its key
 * and state. Keys grow from the parent's key through child_key, and states come from the caller's
 * known-key and placeholder tests. scan_local_files is the collecting form: it feeds
 * visit_local_files a set lookup and keeps every entry in a vector.
 */
#include "app/src/watcher/local_scan.h"

#include <algorithm>
#include <utility>

#include "app/src/sync_files/part_file_mark.h"
#include "app/src/watcher/local_names.h"
#include "base/log/log.h"
#include "base/utf8/decode.h"

namespace quenzil::app {
namespace {

namespace fs = std::filesystem;

constexpr char kLogTarget[] = "quenzil_tauri_lib::local_files";

struct Folder {
  fs::path path;
  std::string key;  // "" for the root
};

// Builds the "/"-separated key: a backslash in a listed name becomes "/", and the root's key is
// "", so its children take their bare names, while "b" in folder "a" gives "a/b".
std::string child_key(const std::string& parent, std::string name) {
  for (char& c : name) {
    if (c == '\\') c = '/';
  }
  return parent.empty() ? name : parent + "/" + name;
}

}  // namespace

const char* local_file_state_name(LocalFileState state) {
  switch (state) {
    case LocalFileState::kKnownPlaceholder: return "KnownPlaceholder";
    case LocalFileState::kKnownFile: return "KnownFile";
    case LocalFileState::kUnknown: return "Unknown";
  }
  // Reached only for a value outside the enum's three members.
  return "Unknown";
}

void visit_local_files(base::FileSystem& files, const fs::path& root, const KnownKeyTest& known,
                       const PlaceholderTest& is_placeholder, const std::function<void(LocalFileEntry&)>& visit,
                       const std::function<void(LocalFileEntry&)>& visit_empty_folder) {
  // Last in, first out: subfolders are pushed while a folder's entries are visited and popped
  // afterwards, so the root's files come before anything below them.
  std::vector<Folder> stack{{root, ""}};
  while (!stack.empty()) {
    const Folder folder = std::move(stack.back());
    stack.pop_back();
    // The root may be a link to the sync folder; nothing below it is followed.
    auto entries = files.list_entries(folder.path, folder.key.empty() ? base::Links::kFollow : base::Links::kRefuse);
    // A folder that cannot be listed, the root included, is logged and skipped; the walk goes on
    // with the rest of the stack.
    if (!entries) {
      QZ_LOG_WARN(kLogTarget, "could not scan {}: {}", folder.path.string(), base::root_cause(entries.error()).message());
      continue;
    }
    // Whether the loop below would act on an entry: not a special file and not an ignored name.
    // Subfolders count, so a folder holding only folders is not empty.
    const auto holds_something = [](const base::FolderEntry& entry) {
      return entry.type != base::FileType::kOther && !is_ignored_name_text(base::utf8::lossy(entry.name));
    };
    // The root is never reported empty; an empty folder is reported instead of being walked, and
    // the placeholder test is not asked about it.
    if (visit_empty_folder && !folder.key.empty() && std::none_of(entries->begin(), entries->end(), holds_something)) {
      LocalFileEntry empty{folder.path, folder.key,
                           known && known(folder.key) ? LocalFileState::kKnownFile : LocalFileState::kUnknown};
      visit_empty_folder(empty);
      continue;
    }
    for (const base::FolderEntry& entry : *entries) {
      std::string name = base::utf8::lossy(entry.name);
      if (is_ignored_name_text(name)) continue;
      // FIFOs, sockets and devices are skipped from the listing's type alone and never opened.
      if (entry.type == base::FileType::kOther) continue;
      fs::path path = folder.path / entry.name;
      std::string key = child_key(folder.key, std::move(name));
      if (entry.type == base::FileType::kFolder) {
        // Folders are entered later and never visited themselves; below the root the listing
        // refuses links, so a link to a folder comes as a link and is visited, not entered.
        stack.push_back({std::move(path), std::move(key)});
        continue;
      }
      // Only regular files are checked for the part-file mark, which may read extended attributes.
      if (entry.type == base::FileType::kRegular && is_client_part_file(files, path)) continue;
      LocalFileState state = LocalFileState::kUnknown;
      if (known && known(key)) {
        // A known symbolic link is a placeholder whatever the placeholder test says; without that
        // test only links are.
        const bool placeholder = entry.type == base::FileType::kLink || (is_placeholder && is_placeholder(path));
        state = placeholder ? LocalFileState::kKnownPlaceholder : LocalFileState::kKnownFile;
      }
      LocalFileEntry found{std::move(path), std::move(key), state};
      visit(found);
    }
  }
}

std::vector<LocalFileEntry> scan_local_files(base::FileSystem& files, const fs::path& root,
                                             const std::unordered_set<std::string>& known,
                                             const PlaceholderTest& is_placeholder) {
  std::vector<LocalFileEntry> found;
  // The set lookup serves as the known test; no empty-folder visitor is passed, so empty folders
  // are not listed.
  visit_local_files(
      files, root, [&](const std::string& key) { return known.contains(key); }, is_placeholder,
      [&](LocalFileEntry& entry) { found.push_back(std::move(entry)); });
  return found;
}

}  // namespace quenzil::app
