#include "app/src/daemon/unsent_saves.h"

#include <string>
#include <vector>

#include "app/src/apply/item_chunks.h"
#include "app/src/daemon/daemon_log.h"
#include "app/src/index/indexed_item.h"
#include "base/log/log.h"
#include "sync-client/src/store/hydration_status.h"

namespace quenzil::app {

size_t send_unsent_saves(const DaemonSession& session, const engine::SharedEngine& engine) {
  std::vector<std::string> paths;
  const rt::CancelToken stop = session.stop_token();
  ItemChunks chunks(engine, stop);
  for (auto chunk = chunks.next(); !chunk.empty(); chunk = chunks.next()) {
    for (const store::LocalItemState& file : chunk) {
      if (file.deleted || file.path.empty() || is_folder_revision(file.revision_id)) continue;
      if (file.hydration_status == store::HydrationStatus::Dirty) paths.push_back(file.path);
    }
  }
  if (paths.empty()) return 0;
  const bool handed = session.state.cfapi_provider_slot->with_provider([&](const cfapi::CfApiProvider& provider) {
    for (const std::string& path : paths) provider.send_save(path);
  });
  if (!handed) return 0;
  QZ_LOG_INFO(kDaemonLogTarget, "{} file(s) may hold a save an earlier run did not send; sending them", paths.size());
  return paths.size();
}

}  // namespace quenzil::app
