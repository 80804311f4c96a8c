// How a pass over the sync folder reads the engine's items: a chunk at a
// time in item-id order, each chunk copied while the engine is held and the
// engine let go in between, so that a pass holds a few thousand items
// rather than a copy of the whole map, and the engine's other users go on
// between chunks. The mirror and on-demand passes, the daemon's start-up
// recovery and its upload records read through here.
#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/rt/cancel.h"
#include "sync-client/src/engine/shared_engine.h"
#include "sync-client/src/store/local_sync_state.h"

namespace quenzil::app {

// Items per chunk: small next to a large item map, large enough that the
// lock is taken rarely.
inline constexpr size_t kItemChunkSize = 2048;

// One reading of every item, tombstones included, in id order. Each id comes
// at most once: a chunk starts after the last id read. An item added or
// changed behind the reading's position shows in the next reading, one
// removed before its chunk does not show.
class ItemChunks {
 public:
  explicit ItemChunks(const engine::SharedEngine& engine, size_t chunk_size = kItemChunkSize);
  // Waits for the engine with `stop` (which must outlive the reading): once
  // it ends, the reading ends as though every item was read.
  ItemChunks(const engine::SharedEngine& engine, const rt::CancelToken& stop, size_t chunk_size = kItemChunkSize);

  // Locks the engine for the copy. The next items after those read, at
  // most the chunk size; empty once every item was read. The span holds
  // until the next call.
  std::span<const store::LocalItemState> next();

 private:
  void copy_chunk(const engine::SyncEngine& engine);

  const engine::SharedEngine& engine_;
  const rt::CancelToken* stop_ = nullptr;
  const size_t chunk_size_;
  std::vector<store::LocalItemState> chunk_;
  std::optional<std::string> last_key_;  // the item map's key of the last item read
};

// Locks the engine: whether an item that is not deleted has the path `path`
// (a lookup in the engine's path index, not a scan).
bool live_item_at_path(const engine::SharedEngine& engine, std::string_view path);

// The engine held: the first item in id order that is not deleted and has
// the path `path`, if any.
const store::LocalItemState* first_live_item_at_path(engine::SyncEngine& engine, std::string_view path);

}  // namespace quenzil::app
