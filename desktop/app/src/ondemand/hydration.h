// Makes one item's content local on request ("hydrate_item" of the web
// interface, "hydrate" of the developer tool), in either sync mode. In
// on-demand mode the file service fills the placeholder through the
// provider; in mirror mode the revision is downloaded into a part file,
// checked against the server's size and hash, and renamed over the target.
// Either way the item's status goes through hydrating to hydrated (or
// error), each change recorded in the hydration history.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string_view>

#include "app/src/ondemand/result_records.h"
#include "app/src/state/app_state.h"
#include "base/error.h"
#include "base/rt/cancel.h"
#include "sync-client-windows-cfapi/platform/platform.h"
#include "sync-client-windows-cfapi/src/placeholders.h"

namespace quenzil::app {

// What on-demand hydration needs of the running provider: the file service
// its sync root lives on, and its placeholder operations, which remember the
// provider's own writes (a hydration's close must not read as a user's edit).
struct OnDemandFiles {
  cfapi::platform::Platform& platform;
  cfapi::Placeholders placeholders;  // the provider's: CfApiProvider::placeholders()
};

// Looks the item up on the server and makes its content local. In
// on-demand mode `on_demand` must name the provider's files, otherwise the
// hydration fails. Blocks for the whole transfer: callers run it on a pool
// worker. In mirror mode the download is listed among the running transfers
// and its bytes are paced under the user's download limit as they arrive,
// and it also waits the write window's quiet period on the state's clock
// before it returns. When `stop` ends, the wait for the engine, the server
// calls and the paced waits end with it ("... was cancelled").
//
// A mirror download replaces the local file only when nothing would be
// lost: the file is missing, or its bytes are those the manifest recorded
// (or the new revision's own), and its status shows no edit waiting to be
// uploaded; otherwise it fails and the file stays as it is.
base::Result<HydrateResult> hydrate_from_server(const AppState& state, std::string_view item_id,
                                                const OnDemandFiles* on_demand = nullptr,
                                                const rt::CancelToken& stop = {});

// Asks the file service to fill the placeholder at `local_path`; when it
// refuses, reads the file to the end through the service instead, which
// fetches every missing byte. The byte count. Blocking; never on a callback
// thread of the service.
base::Result<uint64_t> hydrate_placeholder_blocking(const OnDemandFiles& files,
                                                    const std::filesystem::path& local_path,
                                                    std::string_view key);

}  // namespace quenzil::app
