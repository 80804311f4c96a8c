// The file manager's side of `app` in on-demand mode: a command line
// "shell OP ARGS..." plays one operation of a file manager (the on-demand
// tool's script language: read, list, write, mkdir, rm, mv, pin, free, ...)
// on the running session's mounted sync folder, with the system's own
// calls, so a script or a test drives the client's placeholders from
// outside. Answers one JSON line {"shell":"OP ARGS...","op":OP,"ok":...,...}
// once the provider has answered the operation's callbacks and finished
// what it was handed (the upload of a written file); "violations" lists
// what the service's checks found meanwhile.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "app/src/state/app_state.h"
#include "sync-client-windows-cfapi/platform/fuse/fuse_platform.h"
#include "sync-client-windows-cfapi/platform/fuse/mount_shell.h"

namespace quenzil::tools {

class AppShellLines {
 public:
  // Both must outlive this object; without a platform (on-demand mode not
  // available) every "shell" line fails.
  AppShellLines(const app::AppState& state, cfapi::platform::FusePlatform* platform)
      : state_(state), platform_(platform) {}

  // The answer line of a "shell ..." line; none for any other line.
  // Called on the script's thread, one line at a time.
  std::optional<std::string> answer(std::string_view line);

 private:
  const app::AppState& state_;
  cfapi::platform::FusePlatform* platform_;
  // Over the sync folder of the line before; made again when it moved.
  std::optional<cfapi::platform::MountShell> shell_;
  std::size_t violations_seen_ = 0;
};

}  // namespace quenzil::tools
