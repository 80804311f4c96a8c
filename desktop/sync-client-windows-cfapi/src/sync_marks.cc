#include "sync-client-windows-cfapi/src/sync_marks.h"

#include "base/log/log.h"
#include "sync-client-windows-cfapi/platform/utf16.h"
#include "sync-client-windows-cfapi/src/log_targets.h"

namespace quenzil::cfapi {

void mark_in_sync(const ProviderContext& context, std::string_view local, std::string_view relative) {
  context.own_writes->remember_own_write(relative);
  if (auto marked = context.placeholders.set_in_sync(local); !marked) {
    QZ_LOG_WARN_THROTTLED(kProviderLog, "could not mark {} in sync: {}", relative, base::format_error_chain(marked.error()));
  }
}

void record_revision(const ProviderContext& context, std::string_view local, std::string_view relative,
                     const std::optional<std::string>& revision) {
  if (!revision) {
    mark_in_sync(context, local, relative);
    return;
  }
  if (const auto info = context.platform.get_file_info(platform::path_to_utf16(local));
      info && (info->file_attributes & (platform::kFileAttributeReparsePoint | platform::kFileAttributeDirectory)) == 0) {
    // A document saved by renaming another file over it is a plain file
    // now (no placeholder's reparse point, whatever else its attributes
    // say, such as "archive"): it becomes a placeholder again, in sync with
    // the revision its bytes just became, or it would stay out of sync for good.
    if (auto converted = context.placeholders.convert_new_file(local, relative, *revision, info->file_size);
        !converted) {
      QZ_LOG_WARN_THROTTLED(kProviderLog, "could not record revision {} on {}: {}", *revision, relative,
                            base::format_error_chain(converted.error()));
    }
    return;
  }
  context.own_writes->remember_own_write(relative);
  if (auto recorded = context.placeholders.set_placeholder_revision(local, *revision); !recorded) {
    QZ_LOG_WARN_THROTTLED(kProviderLog, "could not record revision {} on {}: {}", *revision, relative,
                          base::format_error_chain(recorded.error()));
    mark_in_sync(context, local, relative);
  }
}

void mark_parent_in_sync(const ProviderContext& context, std::string_view relative) {
  while (!relative.empty() && relative.front() == '/') relative.remove_prefix(1);
  std::string target = context.sync_root;
  const std::size_t slash = relative.rfind('/');
  if (slash != std::string_view::npos && slash > 0) {
    const std::string_view parent = relative.substr(0, slash);
    const std::optional<std::string> folder = path_under_root(context.sync_root, parent);
    if (!folder) return;
    context.own_writes->remember_own_write(parent);
    target = *folder;
  }
  if (auto marked = context.placeholders.set_in_sync(target); !marked) {
    QZ_LOG_DEBUG(kProviderLog, "could not mark {} in sync: {}", target, base::format_error_chain(marked.error()));
  }
}

}  // namespace quenzil::cfapi
