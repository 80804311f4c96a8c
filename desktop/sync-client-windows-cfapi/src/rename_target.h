// Where a rename reported by the file manager leads: a move inside the sync
// root, out of it (a delete for the server, as into the Recycle Bin), or
// nowhere worth syncing. The rename callback classifies its target here and
// the rename task acts on the answer.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace quenzil::cfapi {

struct RenameTarget {
  enum class Kind : uint8_t {
    // `to` is the new relative path: inside the root, not an ignored name.
    Move,
    // The item left the sync root.
    Delete,
    // No usable target, or a name that is never synced.
    Ignore,
  };

  Kind kind = Kind::Ignore;
  std::string to;  // Move only

  static RenameTarget move(std::string to) { return {Kind::Move, std::move(to)}; }
  static RenameTarget remove() { return {Kind::Delete, {}}; }
  static RenameTarget ignore() { return {Kind::Ignore, {}}; }

  bool operator==(const RenameTarget&) const = default;
};

// 'Move { to: "/Docs/b.txt" }', "Delete" or "Ignore".
std::string debug_text(const RenameTarget& target);

// `target` is the rename's full target path, nothing when the file manager
// gave none or it was not valid text.
RenameTarget classify_rename_target(std::optional<std::string_view> target, std::string_view root);

}  // namespace quenzil::cfapi
