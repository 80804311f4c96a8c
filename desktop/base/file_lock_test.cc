/*
 * Tests the lock file's life: one holder at a time within and across processes, the lock following
 * a move and freed when its holder goes, the file's 0600 mode, and the error for a missing folder.
 */
#include "base/file_lock.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <optional>

#include "testing/temp_dir.h"

namespace quenzil::base {
namespace {

TEST(FileLock, OneHolderAtATimeAndTheNextAfterRelease) {
  const testkit::TempDir dir;
  const auto path = dir.file("state.lock");
  auto first = FileLock::try_acquire(path);
  ASSERT_TRUE(first) << format_error_chain(first.error());
  ASSERT_TRUE(first->has_value());

  // A second holder in this process is refused, and so is another process.
  auto second = FileLock::try_acquire(path);
  ASSERT_TRUE(second) << format_error_chain(second.error());
  // A second open makes its own open file, so flock refuses it even within this process.
  EXPECT_FALSE(second->has_value());
  const pid_t child = ::fork();
  if (child == 0) {
    // The child reports only by its exit status, 0 meaning it was refused; _exit skips the exit
    // handlers in the forked copy.
    auto other = FileLock::try_acquire(path);
    ::_exit(other && !other->has_value() ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);

  // Moving the lock keeps it held; dropping it frees the file.
  std::optional<FileLock> moved(std::move(**first));
  first->reset();
  // The moved-from object holds -1, so resetting it closed nothing and the lock stays held.
  EXPECT_FALSE(FileLock::try_acquire(path)->has_value());
  moved.reset();
  EXPECT_TRUE(FileLock::try_acquire(path)->has_value());

  struct stat info {};
  ASSERT_EQ(::stat(path.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);
}

TEST(FileLock, AFileThatCannotBeCreatedIsAnError) {
  const testkit::TempDir dir;
  const auto path = dir.file("missing-folder") / "state.lock";
  auto lock = FileLock::try_acquire(path);
  ASSERT_FALSE(lock);
  EXPECT_EQ(lock.error().message(),
            "failed to open lock file " + path.string() + ": No such file or directory");
}

}  // namespace
}  // namespace quenzil::base
