/*
 * Decides at start whether files-on-demand can run. A FUSE availability check on the data folder's
 * "ondemand" folder gives either a FusePlatform that keeps its data there, or no platform with the
 * check's error message as the reason.
 */
#include "app/src/startup/on_demand_service.h"

#include "base/log/log.h"
#include "sync-client-windows-cfapi/platform/fuse/fuse_mount.h"

namespace quenzil::app {

namespace {

constexpr const char* kLogTarget = "quenzil_tauri_lib::cfapi_provider";

}  // namespace

OnDemandService open_on_demand_service(const std::filesystem::path& data_dir) {
  const std::filesystem::path folder = data_dir / "ondemand";
  if (auto available = cfapi::platform::check_fuse_available(folder); !available) {
    QZ_LOG_WARN(kLogTarget, "files-on-demand is not available: {}; sessions run in mirror mode",
                available.error().message());
    // The reason goes back to the caller as well as into the log, so the shell can report why
    // on-demand mode is off.
    return OnDemandService{nullptr, available.error().message()};
  }
  cfapi::platform::FuseOptions options;
  options.store_dir = folder;
  QZ_LOG_INFO(kLogTarget, "files-on-demand: served through a FUSE mount of the sync folder");
  return OnDemandService{std::make_unique<cfapi::platform::FusePlatform>(std::move(options)), {}};
}

}  // namespace quenzil::app
