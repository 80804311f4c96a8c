// The files of the engine's item map as the last run left them, read at a
// mirror-mode start before the session's tree walk brings the map in line
// with the server. The start-up look at the sync folder finds by it the
// item of a synced file that a colleague both moved (or moved its folder)
// and edited while the client did not run: after the walk nothing tells
// that item by what this folder synced of it, neither its path nor its
// revision. The daemon start reads it once per run.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

#include "base/rt/cancel.h"
#include "sync-client/src/engine/shared_engine.h"

namespace quenzil::app {

class LastRunItems {
 public:
  LastRunItems() = default;

  // The live files of the item map now, by revision. Empty when the engine
  // cannot be had before `stop` (the session ends). Takes the engine's lock
  // once.
  static LastRunItems read(const engine::SharedEngine& engine, const rt::CancelToken& stop);

  // The id of the item the last run knew at `revision_id`; none when it
  // knew no live file at that revision.
  std::optional<std::string> item_at_revision(std::string_view revision_id) const;

 private:
  std::unordered_map<std::string, std::string> item_by_revision_;
};

}  // namespace quenzil::app
