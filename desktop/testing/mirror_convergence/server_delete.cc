#include "testing/mirror_convergence/server_delete.h"

#include <optional>

namespace quenzil::testkit::mirror {

base::Result<std::vector<DeletedFile>> delete_on_server(DriveModel& drive, const SyncItem& item) {
  const size_t before = drive.changes().size();
  QZ_TRY(const bool deleted, drive.delete_item(item.item_id, ""));
  // A client deleted it first: this delete took nothing.
  if (!deleted) return std::vector<DeletedFile>{};
  // Exactly what the delete took: the files its feed entries name. They
  // follow the item's own entry, which gives its path when it went; the
  // clients' changes may come before it or after them.
  const std::vector<ChangeEvent> changes = drive.changes();
  std::vector<DeletedFile> taken;
  std::optional<std::string> deleted_at;
  for (size_t i = before; i < changes.size(); ++i) {
    if (changes[i].kind != kChangeDeleted || !changes[i].item) continue;
    const SyncItem& gone = *changes[i].item;
    if (!deleted_at) {
      if (gone.item_id != item.item_id) continue;
      deleted_at = gone.path;
    } else if (!gone.path.starts_with(*deleted_at + "/")) {
      continue;
    }
    if (gone.item_type != kItemTypeFile) continue;
    if (auto bytes = drive.revision_bytes(gone.revision_id)) taken.push_back({gone.path.substr(1), *bytes});
  }
  return taken;
}

}  // namespace quenzil::testkit::mirror
