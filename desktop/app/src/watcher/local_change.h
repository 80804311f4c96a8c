// One local change in the sync folder as the file watcher reports it to the
// daemon in mirror mode: a file changed, a path removed, or a path renamed
// inside the sync folder. The daemon's cycle turns each into a queued upload,
// delete or move.
#pragma once

#include <filesystem>
#include <string>
#include <variant>

namespace quenzil::app {

struct LocalChange {
  // A file was created, written or otherwise modified, or appeared under a
  // new name whose old name is unknown or ignored.
  struct Changed {
    std::filesystem::path path;  // absolute: the sync root as configured, then the rest
    std::string key;             // relative to the sync root, "/" separators
    bool operator==(const Changed&) const = default;
  };
  // A path was deleted, moved out of the sync folder, or renamed away to a
  // name that is ignored or that the client itself is writing.
  struct Removed {
    std::filesystem::path path;
    std::string key;
    bool operator==(const Removed&) const = default;
  };
  // A path was renamed or moved inside the sync folder.
  struct Renamed {
    std::string from;               // key of the old path
    std::string to;                 // key of the new path
    std::filesystem::path to_path;  // absolute new path
    // The key the manifest holds the file under, when the move was found
    // at start-up (made while the client was not running): the path this
    // client last synced it at, whatever the server did to its folders
    // since. Empty: the key the queued moves take `from` back to.
    std::string synced_key = {};
    bool operator==(const Renamed&) const = default;
  };

  std::variant<Changed, Removed, Renamed> change;
  bool operator==(const LocalChange&) const = default;
};

// "Changed", "Removed" or "Renamed".
const char* variant_name(const LocalChange& change);

}  // namespace quenzil::app
