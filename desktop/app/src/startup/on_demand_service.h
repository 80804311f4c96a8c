// The on-demand file service of this process, made once at start by the
// window program and `quenzil-synctool app`: the FUSE mount of the sync
// folder (FusePlatform, keeping what it needs in the data folder's
// "ondemand" folder) where this machine lets the process mount one, else
// none, with the reason. Without one, on-demand mode is reported as not
// available and every session runs in mirror mode.
#pragma once

#include <filesystem>
#include <memory>
#include <string>

#include "sync-client-windows-cfapi/platform/fuse/fuse_platform.h"

namespace quenzil::app {

struct OnDemandService {
  std::unique_ptr<cfapi::platform::FusePlatform> platform;  // none: not available
  std::string unavailable_reason;
};

// Checks that a FUSE mount can be made (a test mount below the data
// folder), logs the outcome, and makes the service when it can.
OnDemandService open_on_demand_service(const std::filesystem::path& data_dir);

}  // namespace quenzil::app
