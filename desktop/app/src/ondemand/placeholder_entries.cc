/*
 * Maps item index records to provider placeholder entries and finds the on-disk name of a path.
 * listing_entries names each child after its last key component, passed through
 * cfapi::sanitize_file_name, and sorts the entries by that name with a stable sort.
 */
#include "app/src/ondemand/placeholder_entries.h"

#include <fmt/format.h>

#include <algorithm>

#include "sync-client-windows-cfapi/src/names.h"

namespace quenzil::app {

cfapi::PlaceholderEntry placeholder_entry(std::string_view key, const IndexedItem& record,
                                          std::string name) {
  cfapi::PlaceholderEntry entry;
  entry.item_id = record.item_id;
  entry.name = std::move(name);
  // The remote path is the index key with a leading slash, so "Docs/a.txt" becomes "/Docs/a.txt".
  entry.remote_path = fmt::format("/{}", key);
  entry.identity = record.revision_id;
  entry.size = record.size_bytes;
  entry.modified_ms = record.updated_at_ms;
  entry.created_ms = record.updated_at_ms;
  entry.is_dir = record.is_folder;
  return entry;
}

std::vector<cfapi::PlaceholderEntry> listing_entries(const std::vector<IndexEntry>& children) {
  std::vector<cfapi::PlaceholderEntry> entries;
  entries.reserve(children.size());
  for (const auto& [key, record] : children) {
    const size_t slash = key.rfind('/');
    // A key without '/' is a top-level child and is its own name.
    const std::string_view last =
        slash == std::string::npos ? std::string_view(key) : std::string_view(key).substr(slash + 1);
    entries.push_back(placeholder_entry(key, record, cfapi::sanitize_file_name(last)));
  }
  // std::string compares as unsigned bytes, so upper-case ASCII sorts first.
  std::stable_sort(entries.begin(), entries.end(),
                   [](const cfapi::PlaceholderEntry& a, const cfapi::PlaceholderEntry& b) {
                     return a.name < b.name;
                   });
  return entries;
}

std::optional<std::string_view> windows_file_name(std::string_view path) {
  std::optional<std::string_view> last;
  size_t begin = 0;
  // Loops while begin <= size, so the part after the last separator is visited too. For "a\b/."
  // the components are "a", "b" and ".", giving "b". An empty path gives one empty component and
  // nothing.
  while (begin <= path.size()) {
    const size_t end = std::min(path.find_first_of("/\\", begin), path.size());
    const std::string_view component = path.substr(begin, end - begin);
    if (!component.empty() && component != ".") last = component;
    begin = end + 1;
  }
  // For "a/.." the last component is "..", which names a parent rather than a file, so there is no
  // name.
  if (last == "..") return std::nullopt;
  return last;
}

}  // namespace quenzil::app
