// One FUSE mount and the threads that serve it: the session is mounted over
// a folder with the service's operations, and its threads (named
// "qz-fuse-<n>") take the kernel's requests until stop(). Also the
// mount-table work around it: finding and detaching a mount of ours that a
// crashed run left behind, and the check that this machine lets the
// service mount at all. The FUSE service (FusePlatform) owns one per
// registered sync root.
#pragma once

#include <cstddef>
#include <expected>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/rt/named_thread.h"
#include "base/unique_fd.h"
#include "sync-client-windows-cfapi/platform/fuse/lowlevel.h"

namespace quenzil::cfapi::platform {

// The name mounts of this service carry: the mount table shows them as
// "quenzil" of type "fuse.quenzil".
inline constexpr const char* kFuseMountName = "quenzil";
// The largest read or write request the service takes (libfuse's largest).
inline constexpr unsigned kFuseRequestBytes = 1u << 20;

// The log target of the FUSE service.
inline constexpr std::string_view kFuseLogTarget = "quenzil_sync_cfapi::fuse";

class FuseMount {
 public:
  // Mounts a new session over `folder` and starts `threads` threads for it.
  // `operations` and `userdata` must outlive the mount.
  static base::Result<std::unique_ptr<FuseMount>> mount(const std::filesystem::path& folder,
                                                       const fuse_lowlevel_ops& operations, void* userdata,
                                                       std::size_t threads);
  // stop(), then the session goes: a request still waiting in the kernel
  // gets an error, never an answer that hangs.
  ~FuseMount();
  FuseMount(const FuseMount&) = delete;
  FuseMount& operator=(const FuseMount&) = delete;

  // The threads take no more requests and are joined, then the folder is
  // unmounted (lazily when a program still has a file there open). Replies
  // to requests taken before may still be sent until the destructor runs.
  // A second call does nothing.
  void stop();

  fuse_session* session() const { return session_; }
  const std::filesystem::path& folder() const { return folder_; }

 private:
  FuseMount(fuse_session* session, std::filesystem::path folder, base::UniqueFd wake);
  void serve();

  fuse_session* session_;
  const std::filesystem::path folder_;
  base::UniqueFd wake_;  // an eventfd: readable once stop() began
  std::vector<rt::NamedThread> threads_;
  bool stopped_ = false;
};

// How many mounts of this service the mount table shows at `folder` (a
// crashed run's still counts); for the session start and for tests that
// watch a mount come and go.
int mounts_of_ours_at(const std::filesystem::path& folder);

// Detaches every mount of this service at `folder` (one a crashed run left
// behind answers "Transport endpoint is not connected") and any other FUSE
// mount there that no longer answers. How many it detached; an error when
// one could not be.
base::Result<int> detach_stale_mounts(const std::filesystem::path& folder);

// Detaches this service's mounts at `folder` when the folder answers
// "Transport endpoint is not connected" (the process that served it died);
// leaves a mount that answers alone. Whether it detached any. The session
// start calls it before it touches the sync folder.
base::Result<bool> detach_dead_mount(const std::filesystem::path& folder);

// Whether this process can serve a FUSE mount: /dev/fuse opens and a test
// mount over a fresh folder below `scratch` works (as root directly, else
// through fusermount3). The reason when not.
base::Status check_fuse_available(const std::filesystem::path& scratch);

}  // namespace quenzil::cfapi::platform
