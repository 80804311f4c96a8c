// The mount-table work around a FUSE mount: a mount whose serving process
// was killed is found and detached at the next start, even while the kernel
// still answers `stat` of the folder from the attributes it keeps.
#include "sync-client-windows-cfapi/platform/fuse/fuse_mount.h"

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>

#include "testing/child_process.h"
#include "testing/temp_dir.h"

namespace quenzil::cfapi::platform {
namespace {

// The folder's attributes, kept by the kernel for an hour.
void getattr_for_an_hour(fuse_req_t request, fuse_ino_t node, fuse_file_info*) {
  struct stat st {};
  st.st_ino = node;
  st.st_mode = S_IFDIR | 0755;
  st.st_nlink = 2;
  fuse_reply_attr(request, &st, 3600.0);
}

// Kills the serving process if the test ended before it did, and detaches
// what it left mounted.
struct ServerCleanup {
  pid_t* server;
  std::filesystem::path folder;
  ~ServerCleanup() {
    if (*server > 0) {
      ::kill(*server, SIGKILL);
      ::waitpid(*server, nullptr, 0);
    }
    base::ignore_result(detach_stale_mounts(folder));
  }
};

TEST(FuseMountTest, AMountWhoseProcessWasKilledIsDetachedWhileItsAttributesAreStillKept) {
  testkit::TempDir dir;
  if (auto available = check_fuse_available(dir.path()); !available) {
    GTEST_SKIP() << "\n*** THIS MACHINE CANNOT MOUNT FUSE FILE SYSTEMS: " << available.error().message()
                 << "\n*** the detaching of a dead mount is NOT tested here (CI has /dev/fuse and runs it)\n";
  }
  const std::filesystem::path folder = dir.file("root");
  std::filesystem::create_directories(folder);
  int ready[2];
  ASSERT_EQ(::pipe(ready), 0);
  // The serving process: mounts, says so, and serves until it is killed.
  pid_t server = ::fork();
  ASSERT_GE(server, 0);
  if (server == 0) {
    fuse_lowlevel_ops operations{};
    operations.getattr = getattr_for_an_hour;
    auto mounted = FuseMount::mount(folder, operations, nullptr, 1);
    const char answer = mounted ? 'y' : 'n';
    (void)!::write(ready[1], &answer, 1);
    for (;;) ::pause();
  }
  const ServerCleanup cleanup{&server, folder};
  ::close(ready[1]);
  char answer = 0;
  ASSERT_EQ(::read(ready[0], &answer, 1), 1);
  ::close(ready[0]);
  ASSERT_EQ(answer, 'y');
  struct stat st {};
  ASSERT_EQ(::stat(folder.c_str(), &st), 0);  // the kernel keeps these attributes
  ASSERT_EQ(::kill(server, SIGKILL), 0);
  ASSERT_EQ(::waitpid(server, nullptr, 0), server);
  server = -1;

  // The kernel still answers stat from what it keeps; the mount is dead all
  // the same, and the next start detaches it.
  EXPECT_EQ(::stat(folder.c_str(), &st), 0);
  EXPECT_EQ(mounts_of_ours_at(folder), 1);
  const auto detached = detach_dead_mount(folder);
  ASSERT_TRUE(detached) << base::format_error_chain(detached.error());
  EXPECT_TRUE(*detached);
  EXPECT_EQ(mounts_of_ours_at(folder), 0);
  EXPECT_TRUE(std::filesystem::is_empty(folder));

  // A folder without a mount is left alone.
  const auto again = detach_dead_mount(folder);
  ASSERT_TRUE(again);
  EXPECT_FALSE(*again);
}

}  // namespace
}  // namespace quenzil::cfapi::platform
