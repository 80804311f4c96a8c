// The record of the in-memory item index and the rules that make one: the
// index form of a path, the folder test, and the made-up entry of a folder
// known only from the paths below it.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>

namespace quenzil::app {

struct IndexedItem {
  std::string item_id;
  std::string revision_id;  // the revision the record was built from
  uint64_t size_bytes = 0;
  int64_t updated_at_ms = 0;  // Unix milliseconds
  bool is_folder = false;
  // The item's content is local and may be given back (partial or hydrated).
  bool has_local_copy = false;
  bool operator==(const IndexedItem&) const = default;
};

// An index key and its record.
using IndexEntry = std::pair<std::string, IndexedItem>;

// What a folder's listing holds: a folder among its entries, and anything else.
struct FolderChildKinds {
  bool folders = false;
  bool files = false;
  bool operator==(const FolderChildKinds&) const = default;
};

// The engine's records carry no kind: a revision id that is empty or holds
// ":" is a folder's. The only folder test of the index and its readers.
bool is_folder_revision(std::string_view revision_id);

// The index form of a path: every leading "/" and "\" removed, then every
// "\" turned into "/". Case, a trailing "/" and every component stay.
std::string index_key(std::string_view path);

// The entry listed for a folder that has indexed descendants but no record:
// id "path:<key>", revision "folder:<key>", size and time 0, a folder, no
// local copy. Never stored.
IndexedItem synthetic_folder_entry(std::string_view folder_key);

}  // namespace quenzil::app
