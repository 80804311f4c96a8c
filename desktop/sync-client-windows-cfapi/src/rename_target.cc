/*
 * Classifies a rename target by its relation to the sync root, using root_paths for the path work
 * and ignored_names to drop names that are never synced, and formats the result for logs.
 */
#include "sync-client-windows-cfapi/src/rename_target.h"

#include "base/quoted_text.h"
#include "sync-client-windows-cfapi/src/ignored_names.h"
#include "sync-client-windows-cfapi/src/root_paths.h"

namespace quenzil::cfapi {

std::string debug_text(const RenameTarget& target) {
  switch (target.kind) {
    case RenameTarget::Kind::Move: return "Move { to: " + base::quote_escaped(target.to) + " }";
    case RenameTarget::Kind::Delete: return "Delete";
    case RenameTarget::Kind::Ignore: return "Ignore";
  }
  return "unknown";
}

RenameTarget classify_rename_target(std::optional<std::string_view> target, std::string_view root) {
  if (!target) return RenameTarget::ignore();
  // The relative path is made valid UTF-8 before use, so a move never carries invalid bytes.
  RootRelation relation = drive_relation(relative_to_root(*target, root));
  switch (relation.kind) {
    case RootRelation::Kind::Outside: return RenameTarget::remove();
    case RootRelation::Kind::Root: return RenameTarget::ignore();
    case RootRelation::Kind::Inside: break;
  }
  // Inside paths start with "/", so the name is what follows the last one: "/Docs/b.txt" gives
  // "b.txt".
  const std::string_view name = std::string_view(relation.path).substr(relation.path.rfind('/') + 1);
  if (is_ignored_name(name)) return RenameTarget::ignore();
  return RenameTarget::move(std::move(relation.path));
}

}  // namespace quenzil::cfapi
