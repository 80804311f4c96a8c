/*
 * Replays the engine's queued local moves over item-map paths. The constructor turns each pending
 * MoveRequest into a from/to pair. after() applies the pairs oldest first, turning a server path
 * into where it stands locally, and before() undoes them newest first. live_item_at() uses both to
 * find the live item now at a local key. All of it reads the engine's state, so the engine must
 * stay locked while the object is used.
 */
#include "app/src/mirror_uploads/queued_paths.h"

#include <variant>

namespace quenzil::app {
namespace {

// `path` with its leading `from` (the whole path, or a folder above it)
// replaced by `to`; nullopt when `path` is neither.
std::optional<std::string> moved_with(std::string_view path, std::string_view from, std::string_view to) {
  if (path == from) return std::string(to);
  // The '/' check keeps "docs" from matching "docs2/x". "docs/x" lies in folder "docs" and becomes
  // `to` + "/x".
  if (path.size() > from.size() && path.starts_with(from) && path[from.size()] == '/' && !from.empty()) {
    return std::string(to) + std::string(path.substr(from.size()));
  }
  return std::nullopt;
}

std::optional<std::string> live_at(engine::SyncEngine& engine, std::string_view path) {
  for (const std::string& id : engine.items_at_path(path)) {
    // The first non-deleted item at the path wins; deleted items left at that path are passed
    // over.
    if (!engine.state().items.at(id).deleted) return id;
  }
  return std::nullopt;
}

}  // namespace

QueuedPaths::QueuedPaths(engine::SyncEngine& engine) : engine_(engine) {
  const auto& items = engine.state().items;
  for (const store::PendingMutationRecord& record : engine.state().pending_mutations) {
    const auto* move = std::get_if<store::MoveRequest>(&record.mutation);
    if (move == nullptr) continue;
    const auto item = items.find(move->item_id);
    const auto parent = items.find(move->new_parent_item_id);
    if (item == items.end() || parent == items.end()) continue;
    // Both ends go through after() with only the moves collected so far. Each pair is therefore
    // stated in paths as they stand after the earlier moves, so a rename of a folder followed by a
    // move within it chains correctly.
    const std::string folder = after(parent->second.path);
    std::string from = after(item->second.path);
    std::string to = folder.empty() ? move->new_name : folder + "/" + move->new_name;
    // A move that leaves the path as it was adds nothing and is not kept.
    if (from != to) moves_.push_back(Move{record.mutation_id, std::move(from), std::move(to)});
  }
}

std::string QueuedPaths::after(std::string_view path) const {
  std::string out(path);
  for (const Move& move : moves_) {
    if (auto moved = moved_with(out, move.from, move.to)) out = std::move(*moved);
  }
  return out;
}

std::string QueuedPaths::before(std::string_view key) const {
  std::string out(key);
  // Undone newest first, the reverse of the order after() applies them.
  for (auto move = moves_.rbegin(); move != moves_.rend(); ++move) {
    if (auto moved = moved_with(out, move->to, move->from)) out = std::move(*moved);
  }
  return out;
}

std::optional<std::string> QueuedPaths::live_item_at(std::string_view key) const {
  if (moves_.empty()) return live_at(engine_, key);
  auto found = live_at(engine_, before(key));
  // The item must lead back to `key`. Example: item at "a" is queued to move to "b". before("a")
  // is still "a" and finds it, but after("a") is "b", so nothing stands at "a".
  if (!found || after(engine_.state().items.at(*found).path) != key) return std::nullopt;
  return found;
}

}  // namespace quenzil::app
