/*
 * Maps the kernel's node ids to paths below the sync root and back, counting the lookups held on
 * each id. look_up hands out ids from a rising counter, and forget deletes a node once its count
 * reaches zero. rename and detach rewrite or drop whole subtrees in by_path_, while a detached
 * node stays in nodes_ until it is forgotten.
 */
#include "sync-client-windows-cfapi/platform/fuse/inode_table.h"

#include <vector>

#include "sync-client-windows-cfapi/platform/sim/sim_paths.h"

namespace quenzil::cfapi::platform {

InodeTable::InodeTable() {
  // The root starts with the empty path and one lookup, and forget returns early for it, so it is
  // never removed.
  nodes_[kRoot] = Node{"", true, 1};
  by_path_[""] = kRoot;
}

uint64_t InodeTable::look_up(const std::string& path) {
  if (const auto it = by_path_.find(path); it != by_path_.end()) {
    ++nodes_[it->second].lookups;
    return it->second;
  }
  // A path seen again after its node was forgotten or detached gets a fresh id.
  const uint64_t id = next_++;
  nodes_[id] = Node{path, true, 1};
  by_path_[path] = id;
  return id;
}

void InodeTable::forget(uint64_t id, uint64_t count) {
  if (id == kRoot) return;
  const auto it = nodes_.find(id);
  if (it == nodes_.end()) return;
  Node& node = it->second;
  // Clamps at zero instead of wrapping: with 2 lookups and a count of 5 the node ends at 0.
  node.lookups = count >= node.lookups ? 0 : node.lookups - count;
  if (node.lookups != 0) return;
  // A detached node's path may already belong to a newer node, so only an attached node erases its
  // path entry.
  if (node.attached) by_path_.erase(node.path);
  nodes_.erase(it);
}

std::optional<std::string> InodeTable::path_of(uint64_t id) const {
  const auto it = nodes_.find(id);
  if (it == nodes_.end() || !it->second.attached) return std::nullopt;
  return it->second.path;
}

std::optional<uint64_t> InodeTable::id_of(const std::string& path) const {
  const auto it = by_path_.find(path);
  if (it == by_path_.end()) return std::nullopt;
  return it->second;
}

void InodeTable::rename(const std::string& from, const std::string& to) {
  // Detaching the target first keeps the moved entries from colliding with ids the kernel still
  // holds there.
  detach(to);
  std::vector<std::pair<std::string, uint64_t>> moved;
  for (auto it = by_path_.begin(); it != by_path_.end();) {
    // An empty `from` (the root) moves nothing.
    if (is_at_or_below(it->first, from) && !from.empty()) {
      // The prefix is swapped in place: from "a" to "b", "a/x" becomes "b/x".
      moved.emplace_back(to + it->first.substr(from.size()), it->second);
      it = by_path_.erase(it);
    } else {
      ++it;
    }
  }
  // Reinserted only after the walk so by_path_ is never added to while it is being iterated.
  for (auto& [path, id] : moved) {
    nodes_[id].path = path;
    by_path_[std::move(path)] = id;
  }
}

void InodeTable::detach(const std::string& path) {
  // The root is never detached.
  if (path.empty()) return;
  for (auto it = by_path_.begin(); it != by_path_.end();) {
    if (is_at_or_below(it->first, path)) {
      nodes_[it->second].attached = false;
      it = by_path_.erase(it);
    } else {
      ++it;
    }
  }
}

}  // namespace quenzil::cfapi::platform
