// The file manager and the programs of the simulated machine, working on
// one sync root of a SimPlatform: each call does what a user's action does,
// raising the provider's callbacks on the simulator's threads, waiting for
// their answers (never longer than the answer time), then completing or
// refusing the action. Tests drive the provider through it, and so does the
// developer tool's script runner.
//
// Paths are relative to the sync root with "/" between components; a
// leading "/" is allowed. A component may not be "..", and a name the
// service refuses (one containing "\" among them) is refused with EINVAL.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "sync-client-windows-cfapi/platform/sim/file_manager.h"
#include "sync-client-windows-cfapi/platform/sim/sim_platform.h"

namespace quenzil::cfapi::platform {

class SimShell final : public FileManager {
 public:
  // `root` is the sync root's folder; it may be registered later.
  SimShell(SimPlatform& platform, const std::filesystem::path& root);

  SimPlatform& platform() const override { return platform_; }
  const std::filesystem::path& root() const override { return root_; }

  // The bytes [offset, offset + length) cut at the end of the file, after
  // FETCH_DATA for any of them not on the disk (the required range widened
  // to 4 KiB and cut at the end, the optional range the rest of the file
  // from there). EIO when any required byte was failed or the fetch went
  // unanswered.
  ShellResult<std::string> read(std::string_view path, uint64_t offset, uint64_t length) override;
  // The folder's entries by name, after FETCH_PLACEHOLDERS while its
  // listing is on demand.
  ShellResult<std::vector<ShellEntry>> list(std::string_view dir) override;
  // Replaces the file's content with `text` (creating it), after fetching
  // what is not local; then the close notification.
  ShellStatus write(std::string_view path, std::string_view text) override;
  ShellStatus create_file(std::string_view path) override;
  ShellStatus mkdir(std::string_view dir) override;
  // Ends a hold_open and sends the close notification.
  ShellStatus close(std::string_view path) override;
  // NOTIFY_DELETE for the item (for a folder, for everything below it first);
  // when allowed the delete and NOTIFY_DELETE_COMPLETION, when refused
  // EACCES and the item stays.
  ShellStatus remove(std::string_view path) override;
  // NOTIFY_RENAME, then the move and NOTIFY_RENAME_COMPLETION. `to` is a
  // path under the root, or a full platform-form path (a drive letter or a
  // leading "\") that may lie outside it.
  ShellStatus rename(std::string_view from, std::string_view to) override;
  // Moves the item into the Recycle Bin ("C:\$Recycle.Bin\...", outside
  // the root) and writes its "$I" companion; answers the "$R" path.
  ShellResult<std::string> recycle(std::string_view path) override;
  // NOTIFY_DEHYDRATE and, when allowed, drops the local content. A file
  // that is not in sync is refused (EBUSY) without asking the provider.
  ShellStatus free_up_space(std::string_view path) override;
  // "Always keep on this device": pins the item (and what is below it) and
  // fetches what is not local; off: back to unspecified.
  ShellStatus pin(std::string_view path, bool pinned) override;
  // CANCEL_FETCH_DATA for the file's fetches (or one for the whole file).
  ShellStatus cancel_fetch(std::string_view path) override;
  // Keeps the item open, as a program would: an exclusive open fails.
  ShellStatus hold_open(std::string_view path) override;
  ShellResult<InjectedOutcome> inject(const InjectedCallback& callback) override;

 private:
  // Every call holds the platform's mutex this way (it may wait).
  using Lock = SimPlatform::Waiting;

  // The item's root-relative path once the folders on its way have been
  // listed, and its root (good until the lock is next released).
  struct Resolved {
    std::string path;
    SimRoot* root = nullptr;
  };

  ShellResult<std::string> relative(std::string_view path, bool allow_root) const;
  ShellResult<Resolved> resolve(Lock& lock, std::string_view path, bool allow_root) REQUIRES(platform_.mutex_);
  // create_file and mkdir: `make` answers 0 or an errno.
  ShellStatus create(std::string_view path, int (*make)(const std::filesystem::path&), const char* failure);
  ShellResult<SimRoot*> sync_root(Lock& lock) const REQUIRES(platform_.mutex_);
  ShellStatus populate(Lock& lock, const std::string& dir) REQUIRES(platform_.mutex_);
  ShellStatus populate_ancestors(Lock& lock, const std::string& path) REQUIRES(platform_.mutex_);
  // Raises `type` and waits for the acknowledgement.
  ShellStatus acknowledged(Lock& lock, CfCallbackType type, const std::string& path, const SimCallbackArgs& args,
                           const char* what) REQUIRES(platform_.mutex_);
  ShellStatus remove_item(Lock& lock, const std::string& path) REQUIRES(platform_.mutex_);
  ShellStatus move(Lock& lock, const std::string& from, std::string_view to) REQUIRES(platform_.mutex_);
  ShellStatus fetch(Lock& lock, const std::string& path, ByteRange range) REQUIRES(platform_.mutex_);

  SimPlatform& platform_;
  std::filesystem::path root_;  // the key of the root in the platform
};

}  // namespace quenzil::cfapi::platform
