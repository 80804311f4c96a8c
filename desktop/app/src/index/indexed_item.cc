/*
 * Implements the index's folder test, path-to-key conversion and made-up folder records.
 */
#include "app/src/index/indexed_item.h"

namespace quenzil::app {

bool is_folder_revision(std::string_view revision_id) {
  return revision_id.empty() || revision_id.find(':') != std::string_view::npos;
}

std::string index_key(std::string_view path) {
  const size_t start = path.find_first_not_of("/\\");
  // For a path made only of separators, find_first_not_of gives npos and the whole path is
  // removed, so "/\\" becomes an empty key.
  path.remove_prefix(start == std::string_view::npos ? path.size() : start);
  std::string key(path);
  for (char& c : key) {
    if (c == '\\') c = '/';
  }
  return key;
}

IndexedItem synthetic_folder_entry(std::string_view folder_key) {
  IndexedItem item;
  item.item_id = "path:";
  item.item_id += folder_key;
  item.revision_id = "folder:";
  item.revision_id += folder_key;
  item.is_folder = true;
  return item;
}

}  // namespace quenzil::app
