#include "sync-client-windows-cfapi/src/folder_listing.h"

#include <span>

#include "base/log/log.h"
#include "sync-client-windows-cfapi/platform/utf16.h"
#include "sync-client-windows-cfapi/src/acknowledgements.h"
#include "sync-client-windows-cfapi/src/log_targets.h"
#include "sync-client-windows-cfapi/src/on_disk.h"

namespace quenzil::cfapi {

namespace {

struct Folder {
  std::string label;
  std::string local;
  std::optional<std::string> listing;  // nothing: the sync root
};

std::optional<Folder> folder_of(const ProviderContext& context, const std::optional<RootRelation>& relation) {
  if (!relation) return std::nullopt;
  switch (relation->kind) {
    case RootRelation::Kind::Root:
      return Folder{"<root>", context.sync_root, std::nullopt};
    case RootRelation::Kind::Inside: {
      std::optional<std::string> local = path_under_root(context.sync_root, relation->path);
      if (!local) return std::nullopt;
      return Folder{relation->path, std::move(*local), relation->path};
    }
    case RootRelation::Kind::Outside:
      return std::nullopt;
  }
  return std::nullopt;
}

// The server's folders in `listed` that are on the disk as plain folders,
// not placeholders (made by mirror mode, or by a run of the service that
// ended before it kept what it had made), become placeholders listed on
// demand: their own listing then brings what the server has in them, which
// would otherwise never show there. Files are left as they are.
void adopt_plain_folders(const ProviderContext& context, const Folder& folder,
                         std::span<const PlaceholderEntry> listed) {
  for (const PlaceholderEntry& entry : listed) {
    if (!entry.is_dir) continue;
    const auto found = context.platform.get_file_info(platform::path_to_utf16(join_windows_path(folder.local, entry.name)));
    if (!found || (found->file_attributes & platform::kFileAttributeDirectory) == 0 ||
        (found->file_attributes & platform::kFileAttributeReparsePoint) != 0) {
      continue;
    }
    if (auto adopted = context.placeholders.convert_to_placeholder(folder.local, entry, KnownContentLookup{});
        !adopted) {
      QZ_LOG_WARN_THROTTLED(kProviderLog, "could not list {} on demand: {}", entry.name,
                            base::format_error_chain(adopted.error()));
    }
  }
}

}  // namespace

void populate_directory(ProviderContext& context, const ListingRequest& request) {
  const std::optional<Folder> folder = folder_of(context, request.relation);
  if (!folder) {
    QZ_LOG_WARN_THROTTLED(kProviderLog, "FETCH_PLACEHOLDERS for a path outside the sync root");
    transfer_placeholders(context.platform, request.keys, {}, false);
    return;
  }
  auto listed = context.backend->list_children(folder->listing);
  if (!listed) {
    QZ_LOG_WARN_THROTTLED(kProviderLog, "listing {} failed: {}", folder->label, listed.error().message());
    transfer_placeholders(context.platform, request.keys, {}, false);
    return;
  }
  const std::vector<PlaceholderEntry> missing = entries_not_on_disk(context.platform, folder->local, *listed);
  QZ_LOG_DEBUG(kProviderLog, "populating {}: {} of {} entries are new", folder->label, missing.size(), listed->size());
  // Before the folder's listing ends, so that no program sees one of them
  // as a plain folder.
  adopt_plain_folders(context, *folder, *listed);
  transfer_placeholders(context.platform, request.keys, missing, true);
}

}  // namespace quenzil::cfapi
