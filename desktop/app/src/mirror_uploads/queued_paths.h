// Where the local moves still waiting in the queue take the engine's items.
// A local rename or move is in the folder at once, while the item map keeps
// the server's paths until the server has taken the move: a later change at
// the new path (an edit of the moved file, a file made in the moved folder,
// a second rename, a delete) is a change of that item, never of a new file
// beside it, and a folder move is never answered by making a second folder.
// Local change handling and the daemon's local change records resolve
// paths with it, holding the engine lock.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "sync-client/src/engine/sync_engine.h"

namespace quenzil::app {

class QueuedPaths {
 public:
  // A queued move as a path change: the path it takes the item from and the
  // one it takes it to, each as they are once the moves queued before it
  // are done.
  struct Move {
    std::string mutation_id;
    std::string from;
    std::string to;
  };

  // The moves queued in `engine` (oldest first) as path changes; a move
  // whose item or new folder the item map lacks is left out.
  // requires: `engine` held locked, for as long as this is used.
  explicit QueuedPaths(engine::SyncEngine& engine);

  // No move is queued: every item is where the item map has it.
  bool none() const { return moves_.empty(); }
  // Where `path` (as the item map has it) is once the queued moves are done.
  std::string after(std::string_view path) const;
  // The item-map path of what stands at `key` once the queued moves are
  // done (`key` itself when no move leads there).
  std::string before(std::string_view key) const;
  // The id of the live item that stands at `key` once the queued moves are
  // done: never one that a queued move takes away from `key`.
  std::optional<std::string> live_item_at(std::string_view key) const;
  // The moves, oldest first.
  const std::vector<Move>& moves() const { return moves_; }

 private:

  engine::SyncEngine& engine_;
  std::vector<Move> moves_;
};

}  // namespace quenzil::app
