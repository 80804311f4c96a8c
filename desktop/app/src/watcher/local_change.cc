/*
 * Maps a LocalChange to the name of the alternative its variant holds, by index.
 */
#include "app/src/watcher/local_change.h"

namespace quenzil::app {

const char* variant_name(const LocalChange& change) {
  static constexpr const char* kNames[] = {"Changed", "Removed", "Renamed"};
  return kNames[change.change.index()];
}

}  // namespace quenzil::app
