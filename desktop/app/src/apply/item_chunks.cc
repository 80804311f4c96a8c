/*
 * Reads the engine's items in id order one chunk at a time. Each call locks, copies up to the
 * chunk size after the last key read, and lets go. A stop token ends the reading when the lock
 * cannot be had.
 */
#include "app/src/apply/item_chunks.h"

#include <algorithm>
#include <iterator>

namespace quenzil::app {

ItemChunks::ItemChunks(const engine::SharedEngine& engine, size_t chunk_size)
    : engine_(engine), chunk_size_(std::max<size_t>(chunk_size, 1)) {
  chunk_.reserve(chunk_size_);
}

ItemChunks::ItemChunks(const engine::SharedEngine& engine, const rt::CancelToken& stop, size_t chunk_size)
    : ItemChunks(engine, chunk_size) {
  stop_ = &stop;
}

std::span<const store::LocalItemState> ItemChunks::next() {
  chunk_.clear();
  if (stop_ == nullptr) {
    copy_chunk(*engine_.lock());
  } else if (auto held = engine_.lock(*stop_)) {
    copy_chunk(**held);
  }
  return chunk_;
}

void ItemChunks::copy_chunk(const engine::SyncEngine& engine) {
  const auto& items = engine.state().items;
  // upper_bound resumes after the last key read, even if that item has since been removed.
  auto it = last_key_ ? items.upper_bound(*last_key_) : items.begin();
  for (; it != items.end() && chunk_.size() < chunk_size_; ++it) chunk_.push_back(it->second);
  // An empty chunk keeps the old position, so later calls stay empty unless items were added past
  // it.
  if (!chunk_.empty()) last_key_ = std::prev(it)->first;
}

const store::LocalItemState* first_live_item_at_path(engine::SyncEngine& engine, std::string_view path) {
  const auto& items = engine.state().items;
  // The path index can name tombstones or ids gone from the map; both are skipped.
  for (const std::string& id : engine.items_at_path(path)) {
    const auto found = items.find(id);
    if (found != items.end() && !found->second.deleted) return &found->second;
  }
  return nullptr;
}

bool live_item_at_path(const engine::SharedEngine& engine, std::string_view path) {
  const auto held = engine.lock();
  return first_live_item_at_path(*held, path) != nullptr;
}

}  // namespace quenzil::app
