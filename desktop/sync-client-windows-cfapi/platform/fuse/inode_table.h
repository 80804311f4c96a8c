// The kernel's names for the items of one mount: node ids handed out in
// lookups, each with its item's path below the sync root and how many
// lookups the kernel still holds. Ids are never reused, so the generation
// is always 0. Renames and deletes move or detach the nodes below them (a
// detached node is one the kernel may still hold while its item is gone).
// Used by the FUSE service under its lock.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

namespace quenzil::cfapi::platform {

class InodeTable {
 public:
  static constexpr uint64_t kRoot = 1;

  InodeTable();

  // The id of the item at `path`, counting one more lookup.
  uint64_t look_up(const std::string& path);
  // The kernel let go of `count` lookups of `id`; the root stays.
  void forget(uint64_t id, uint64_t count);
  // The item's path; none for an id that is unknown or detached.
  std::optional<std::string> path_of(uint64_t id) const;
  // The id of the item at `path`, when the kernel holds one.
  std::optional<uint64_t> id_of(const std::string& path) const;
  // The item at `from` (and everything below it) is now at `to`; what was
  // at `to` is detached.
  void rename(const std::string& from, const std::string& to);
  // The item at `path` and everything below it are gone.
  void detach(const std::string& path);
  std::size_t size() const { return nodes_.size(); }

 private:
  struct Node {
    std::string path;
    bool attached = true;
    uint64_t lookups = 0;
  };

  std::unordered_map<uint64_t, Node> nodes_;
  std::unordered_map<std::string, uint64_t> by_path_;  // attached nodes only
  uint64_t next_ = kRoot + 1;
};

}  // namespace quenzil::cfapi::platform
