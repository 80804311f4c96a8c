// The script runner's file manager on the FUSE service: each operation is
// what a program does with the system's own calls on the mounted sync root
// (open, read, write, readdir, mkdir, unlink, rename, setxattr), so the
// kernel brings it to the service as it brings any program's. The
// windowless application's "shell" lines use it. What only the simulator
// can play (moving to the Recycle Bin, a raw callback, cancelling another
// program's fetch) is refused with ENOTSUP.
#pragma once

#include <filesystem>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "base/unique_fd.h"
#include "sync-client-windows-cfapi/platform/fuse/fuse_platform.h"
#include "sync-client-windows-cfapi/platform/sim/file_manager.h"

namespace quenzil::cfapi::platform {

class MountShell final : public FileManager {
 public:
  // `root` is the sync root's folder, mounted by `platform` once registered.
  MountShell(FusePlatform& platform, std::filesystem::path root);

  SimPlatform& platform() const override { return platform_; }
  const std::filesystem::path& root() const override { return root_; }

  ShellResult<std::string> read(std::string_view path, uint64_t offset, uint64_t length) override;
  ShellResult<std::vector<ShellEntry>> list(std::string_view dir) override;
  ShellStatus write(std::string_view path, std::string_view text) override;
  ShellStatus create_file(std::string_view path) override;
  ShellStatus mkdir(std::string_view dir) override;
  ShellStatus close(std::string_view path) override;
  // The item and everything below it, as `rm -r` removes it.
  ShellStatus remove(std::string_view path) override;
  // Within the root only: moving out of a mount is a copy and a delete.
  ShellStatus rename(std::string_view from, std::string_view to) override;
  ShellResult<std::string> recycle(std::string_view path) override;
  ShellStatus free_up_space(std::string_view path) override;
  ShellStatus pin(std::string_view path, bool pinned) override;
  ShellStatus cancel_fetch(std::string_view path) override;
  ShellStatus hold_open(std::string_view path) override;
  ShellResult<InjectedOutcome> inject(const InjectedCallback& callback) override;

 private:
  // The item's path on the mount; EINVAL for one that climbs out with "..".
  ShellResult<std::filesystem::path> on_mount(std::string_view path, bool allow_root) const;
  ShellStatus remove_below(const std::filesystem::path& path);

  FusePlatform& platform_;
  const std::filesystem::path root_;
  std::multimap<std::string, base::UniqueFd> held_;  // by root-relative path
};

}  // namespace quenzil::cfapi::platform
