#include "app/src/daemon/startup_recovery.h"

#include <span>
#include <string>

#include "app/src/apply/item_chunks.h"
#include "app/src/daemon/daemon_log.h"
#include "app/src/index/indexed_item.h"
#include "app/src/sync_files/data_files.h"
#include "app/src/sync_files/key_paths.h"
#include "app/src/ondemand/hydration.h"
#include "base/log/log.h"
#include "sync-client/src/store/hydration_status.h"

namespace quenzil::app {

namespace {

// Downloads one file again: in mirror mode into the plain folder, in
// on-demand mode through the running provider's placeholder.
base::Result<HydrateResult> download_again(const DaemonSession& session, const std::string& item_id, bool mirror,
                                           const rt::CancelToken& stop) {
  if (mirror) return hydrate_from_server(session.state, item_id, nullptr, stop);
  base::Result<HydrateResult> result = base::fail("the on-demand provider is not running");
  if (!session.services.provider_runtime) return result;
  cfapi::platform::Platform& platform = session.services.provider_runtime->platform;
  // The provider's placeholder operations are good while the slot holds it.
  session.state.cfapi_provider_slot->with_provider([&](const cfapi::CfApiProvider& provider) {
    const OnDemandFiles files{platform, provider.placeholders()};
    result = hydrate_from_server(session.state, item_id, &files, stop);
  });
  return result;
}

// Looks at each live file of one chunk of the engine's items, and downloads
// again what is missing.
void recover_chunk(const DaemonSession& session, std::span<const store::LocalItemState> chunk, bool mirror,
                   const rt::CancelToken& stop, RecoveryCounts& counts) {
  for (const store::LocalItemState& file : chunk) {
    if (stop.is_cancelled()) return;
    if (file.deleted || file.path.empty() || is_folder_revision(file.revision_id)) continue;
    // A path the server sent that would leave the folder is never looked at.
    auto local = checked_local_path_for_key(session.auth.sync_root, file.path);
    if (!local) continue;
    // On demand only a pinned file must be here: any other is the
    // provider's to fetch when it is opened, and is not looked at, since a
    // look through the mount has the provider list its folder.
    if (!mirror && file.hydration_status != store::HydrationStatus::Pinned) {
      ++counts.left;
      continue;
    }
    if (auto info = session.state.fs->info(*local); info && *info) {
      ++counts.ok;
      continue;
    }
    ++counts.redownloaded;
    auto downloaded = download_again(session, file.item_id, mirror, stop);
    if (!downloaded) {
      QZ_LOG_WARN(kDaemonLogTarget, "recovery download failed for {}: {}", file.path, downloaded.error().message());
      continue;
    }
  }
}

}  // namespace

RecoveryCounts recover_missing_local_copies(const DaemonSession& session, const engine::SharedEngine& engine) {
  QZ_LOG_INFO(kDaemonLogTarget, "startup recovery\xE2\x80\xA6");
  const rt::CancelToken stop = session.stop_token();
  const bool mirror = session.state.sync_mode->get() == SyncMode::kMirror;
  RecoveryCounts counts;
  // A chunk of the items at a time, the engine let go in between: each
  // download below takes it again.
  ItemChunks chunks(engine, stop);
  for (auto chunk = chunks.next(); !chunk.empty() && !stop.is_cancelled(); chunk = chunks.next()) {
    recover_chunk(session, chunk, mirror, stop, counts);
  }
  if (auto saved = save_manifest(*session.state.fs, *session.state.manifest->lock(), session.state.data_dir); !saved) {
    QZ_LOG_WARN(kDaemonLogTarget, "failed to save manifest after recovery: {}", saved.error().message());
  }
  if (counts.left != 0) {
    QZ_LOG_INFO(kDaemonLogTarget, "recovery: {} ok, {} re-downloaded, {} left as placeholders (on-demand)",
                counts.ok, counts.redownloaded, counts.left);
  } else {
    QZ_LOG_INFO(kDaemonLogTarget, "recovery: {} ok, {} re-downloaded", counts.ok, counts.redownloaded);
  }
  return counts;
}

}  // namespace quenzil::app
