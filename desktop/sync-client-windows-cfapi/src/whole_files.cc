/*
 * Tells the backend that a file is whole once the placeholder store no longer reports its local
 * path as recall-on-data-access. A relative path that does not resolve under the root, or a file
 * still recalled on access, tells nothing.
 */
#include "sync-client-windows-cfapi/src/whole_files.h"

#include <optional>
#include <string>

#include "base/log/log.h"
#include "sync-client-windows-cfapi/src/log_targets.h"
#include "sync-client-windows-cfapi/src/root_paths.h"

namespace quenzil::cfapi {

void tell_if_whole(const ProviderContext& context, std::string_view relative, const ReadSession& session) {
  const std::optional<std::string> local = path_under_root(context.sync_root, relative);
  if (!local || context.placeholders.is_recall_on_data_access(*local)) return;
  QZ_LOG_DEBUG(kProviderLog, "{} is whole on this device at revision {}", relative, session.revision_id);
  context.backend->content_local(relative, session);
}

}  // namespace quenzil::cfapi
