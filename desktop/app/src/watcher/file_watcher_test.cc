// The watcher on a real temporary sync folder: each step runs shell commands
// in the folder, then writes a sentinel file; the records that arrive before
// the sentinel's own are the step's. Events reach the classifier in order,
// so no step waits for a quiet time.
#include "app/src/watcher/file_watcher.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "app/src/sync_files/part_file_mark.h"
#include "base/clock.h"
#include "base/file_system.h"
#include "base/log/log_capture.h"
#include "testing/child_process.h"
#include "testing/temp_dir.h"

namespace quenzil::app {
namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ::testing::UnorderedElementsAre;

constexpr uint64_t kStepLimitMs = 20'000;

// "Changed a.txt", "Removed a.txt", "Renamed a.txt -> b.txt".
std::string change_text(const LocalChange& change) {
  if (const auto* c = std::get_if<LocalChange::Changed>(&change.change)) return "Changed " + c->key;
  if (const auto* r = std::get_if<LocalChange::Removed>(&change.change)) return "Removed " + r->key;
  const auto& m = std::get<LocalChange::Renamed>(change.change);
  return "Renamed " + m.from + " -> " + m.to;
}

void write_file(const fs::path& path, std::string_view bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << bytes;
}

class WatchHarness {
 public:
  WatchHarness() : root_(dir_.file("root")), outside_(dir_.file("outside")) {
    fs::create_directories(root_);
    fs::create_directories(outside_);
  }

  void start() {
    auto started = start_file_watcher(base::unowned_file_system(base::posix_file_system()), root_, locked_);
    ASSERT_TRUE(started) << started.error().message();
    watcher_ = std::move(started->watcher);
    changes_.emplace(std::move(started->changes));
  }

  const fs::path& root() const { return root_; }
  const fs::path& outside() const { return outside_; }
  WriteLockedPaths& locked() { return *locked_; }
  FileWatcher& watcher() { return watcher_; }
  rt::Receiver<LocalChange>& changes() { return *changes_; }

  // Runs `script` with the sync folder as the working folder ("../outside"
  // is beside it), then returns what was reported for it.
  std::vector<std::string> step(const std::string& script) {
    const testkit::ProcessResult result = testkit::run_process("/bin/sh", {"-c", "cd '" + root_.string() + "' && " + script});
    EXPECT_EQ(result.exit_code, 0) << script << "\n" << result.err;
    return reported();
  }
  std::vector<std::string> step(const std::function<void()>& action) {
    action();
    return reported();
  }

  // Waits for the record `text`, passing over others (a sentinel's, say);
  // false when it does not come within the step's limit.
  bool await(const std::string& text) {
    const uint64_t deadline = clock_.deadline_after(kStepLimitMs);
    while (clock_.steady_ms() < deadline) {
      auto change = changes_->recv_for(clock_, deadline - clock_.steady_ms());
      if (!change) return false;
      if (change_text(*change) == text) return true;
    }
    return false;
  }

  // Every full path the step's records named, for the spelling checks.
  const std::vector<fs::path>& paths() const { return paths_; }

 private:
  std::vector<std::string> reported() {
    const std::string sentinel = "zz-sentinel-" + std::to_string(++sentinels_);
    write_file(root_ / sentinel, "s");
    std::vector<std::string> seen;
    paths_.clear();
    const uint64_t deadline = clock_.deadline_after(kStepLimitMs);
    while (clock_.steady_ms() < deadline) {
      auto change = changes_->recv_for(clock_, deadline - clock_.steady_ms());
      if (!change) break;
      const std::string text = change_text(*change);
      if (text == "Changed " + sentinel) return seen;
      if (text.find("zz-sentinel-") != std::string::npos) continue;  // an earlier sentinel's second report
      if (const auto* c = std::get_if<LocalChange::Changed>(&change->change)) paths_.push_back(c->path);
      if (const auto* r = std::get_if<LocalChange::Removed>(&change->change)) paths_.push_back(r->path);
      if (const auto* m = std::get_if<LocalChange::Renamed>(&change->change)) paths_.push_back(m->to_path);
      seen.push_back(text);
    }
    ADD_FAILURE() << "the sentinel " << sentinel << " was not reported in time";
    return seen;
  }

  testkit::TempDir dir_;
  fs::path root_;
  fs::path outside_;
  std::shared_ptr<WriteLockedPaths> locked_ = std::make_shared<WriteLockedPaths>();
  base::SystemClock clock_;
  FileWatcher watcher_;
  std::optional<rt::Receiver<LocalChange>> changes_;
  std::vector<fs::path> paths_;
  int sentinels_ = 0;
};

std::set<std::string> unique(const std::vector<std::string>& records) { return {records.begin(), records.end()}; }

TEST(FileWatcher, ReportsWritesRenamesMovesAndDeletions) {
  WatchHarness h;
  h.start();
  EXPECT_THAT(h.step("printf hello > a.txt"), ElementsAre("Changed a.txt"));
  EXPECT_THAT(h.step("printf more >> a.txt"), ElementsAre("Changed a.txt"));
  EXPECT_THAT(h.step("mv a.txt b.txt"), ElementsAre("Renamed a.txt -> b.txt"));
  EXPECT_THAT(h.step("mkdir d"), ElementsAre("Changed d"));  // made on the server too, even empty
  EXPECT_THAT(h.step("mv b.txt d/b.txt"), ElementsAre("Renamed b.txt -> d/b.txt"));
  EXPECT_THAT(h.step("mv d/b.txt ../outside/b.txt"), ElementsAre("Removed d/b.txt"));
  EXPECT_THAT(h.step("mv ../outside/b.txt in.txt"), ElementsAre("Changed in.txt"));
  EXPECT_THAT(h.step("chmod 600 in.txt"), ElementsAre("Changed in.txt"));  // metadata
  EXPECT_THAT(h.step("rm in.txt"), ElementsAre("Removed in.txt"));
  EXPECT_THAT(h.step("rmdir d"), ElementsAre("Removed d"));
  // Paths keep the root's spelling, as the client's writers lock them.
  EXPECT_THAT(h.step("printf x > c.txt"), ElementsAre("Changed c.txt"));
  EXPECT_THAT(h.paths(), ElementsAre(h.root() / "c.txt"));
}

// No close follows a truncate(2) by path, nor the writes of a descriptor
// its writer keeps open (a log, a download in progress): the file is
// reported once the writes have stopped for a while, and once more at a
// close.
TEST(FileWatcher, AFileChangedWithoutACloseIsReportedOnceItIsQuiet) {
  WatchHarness h;
  h.start();
  EXPECT_THAT(h.step("printf 0123456789 > t.txt"), ElementsAre("Changed t.txt"));
  ASSERT_EQ(::truncate((h.root() / "t.txt").c_str(), 3), 0);
  EXPECT_TRUE(h.await("Changed t.txt"));

  const int fd = ::open((h.root() / "held.log").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
  ASSERT_GE(fd, 0);
  for (int line = 0; line < 50; ++line) ASSERT_EQ(::write(fd, "line\n", 5), 5);
  EXPECT_TRUE(h.await("Changed held.log"));
  EXPECT_THAT(h.step("true"), IsEmpty()) << "a burst of writes is one report";
  ASSERT_EQ(::write(fd, "more\n", 5), 5);
  EXPECT_TRUE(h.await("Changed held.log"));
  ASSERT_EQ(::close(fd), 0);
  EXPECT_TRUE(h.await("Changed held.log")) << "the close";
}

TEST(FileWatcher, AnUnpairedMoveOutIsARemovalWithoutAnyLaterEvent) {
  WatchHarness h;
  h.start();
  EXPECT_THAT(h.step("printf x > gone.txt"), ElementsAre("Changed gone.txt"));
  ASSERT_EQ(::rename((h.root() / "gone.txt").c_str(), (h.outside() / "gone.txt").c_str()), 0);
  // No other event follows: the old name's short wait for a partner ends it.
  base::SystemClock clock;
  const auto removed = h.changes().recv_for(clock, kStepLimitMs);
  ASSERT_TRUE(removed);
  EXPECT_EQ(change_text(*removed), "Removed gone.txt");
}

TEST(FileWatcher, FoldersMadeMovedInOrRenamedAreWatchedWithWhatTheyHold) {
  WatchHarness h;
  h.start();
  // Files made at once with their folders: each is reported, whether the
  // new folder's walk or its own close saw it first.
  EXPECT_THAT(unique(h.step("mkdir -p n/m && printf 1 > n/a && printf 2 > n/m/b")),
              UnorderedElementsAre("Changed n", "Changed n/m", "Changed n/a", "Changed n/m/b"));

  // A tree moved in from outside is reported folder by folder and file by
  // file, and watched.
  ASSERT_TRUE(fs::create_directories(h.outside() / "t" / "u"));
  write_file(h.outside() / "t" / "u" / "f", "1");
  EXPECT_THAT(unique(h.step("mv ../outside/t t")), UnorderedElementsAre("Changed t", "Changed t/u", "Changed t/u/f"));
  EXPECT_THAT(h.step("printf 2 > t/u/g"), ElementsAre("Changed t/u/g"));

  // Renamed inside: one record, and the folders below keep being watched
  // under their new names.
  EXPECT_THAT(h.step("mv t t2"), ElementsAre("Renamed t -> t2"));
  EXPECT_THAT(h.step("printf 3 > t2/u/h"), ElementsAre("Changed t2/u/h"));
  EXPECT_THAT(h.paths(), ElementsAre(h.root() / "t2" / "u" / "h"));

  // Moved out: a removal, and nothing more from it once outside.
  EXPECT_THAT(h.step("mv t2 ../outside/t2"), ElementsAre("Removed t2"));
  EXPECT_THAT(h.step("printf 4 > ../outside/t2/u/late"), IsEmpty());

  EXPECT_THAT(h.step("rm -r n"), UnorderedElementsAre("Removed n/a", "Removed n/m/b", "Removed n/m", "Removed n"));
}

TEST(FileWatcher, TheClientsOwnWritesAndScratchFilesAreNotReported) {
  WatchHarness h;
  h.start();
  // An atomic write as the client makes it: ".x.docx.qztmp", then renamed
  // over the target, which is write-locked meanwhile.
  h.locked().lock(h.root() / "x.docx");
  EXPECT_THAT(h.step("printf v1 > .x.docx.qztmp && mv .x.docx.qztmp x.docx"), IsEmpty());
  EXPECT_THAT(h.step("printf v2 > x.docx && rm x.docx"), IsEmpty());
  h.locked().unlock(h.root() / "x.docx");
  EXPECT_THAT(h.step("printf v3 > x.docx"), ElementsAre("Changed x.docx"));
  // A rename onto a path the client is writing: the old name is gone.
  h.locked().lock(h.root() / "x.docx");
  EXPECT_THAT(h.step("printf y > y.docx && mv y.docx x.docx"), ElementsAre("Changed y.docx", "Removed y.docx"));
  h.locked().unlock(h.root() / "x.docx");

  // A part file of a hydration that was killed: made and marked as the
  // hydration makes it, written and closed with nobody holding a lock, and
  // touched again later. A user's own "mine.qzpart" is reported.
  EXPECT_THAT(h.step([&] {
                const fs::path part = h.root() / "report.qzpart";
                const int fd = ::open(part.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
                ASSERT_GE(fd, 0);
                ASSERT_EQ(::fsetxattr(fd, kPartFileMarkAttribute, "report.txt", 10, 0), 0);
                ASSERT_EQ(::write(fd, "partial", 7), 7);
                ::close(fd);
                write_file(part, "partial, more");
                fs::permissions(part, fs::perms::owner_read | fs::perms::owner_write);
              }),
              IsEmpty());
  EXPECT_THAT(h.step("printf mine > mine.qzpart"), ElementsAre("Changed mine.qzpart"));
}

TEST(FileWatcher, IgnoredNamesLinksAndSpecialFilesAreNotReported) {
  WatchHarness h;
  write_file(h.outside() / "secret.txt", "outside");
  h.start();
  EXPECT_THAT(h.step("printf x > '~$a.docx' && printf x > b.tmp && printf x > c.swp && printf x > d~ && "
                     "printf x > Thumbs.DB && printf x > DESKTOP.INI && printf x > .hidden && mkdir '$Recycle.Bin'"),
              IsEmpty());
  EXPECT_THAT(h.step("printf x > notes.TMP"), ElementsAre("Changed notes.TMP"));  // the case counts
  EXPECT_THAT(h.step("mv notes.TMP notes.TMP~"), ElementsAre("Removed notes.TMP"));
  EXPECT_THAT(h.step("printf x > '~$draft.tmp' && mv '~$draft.tmp' draft.docx"), ElementsAre("Changed draft.docx"));

  // A hidden folder is not entered, as the scan does not enter it.
  EXPECT_THAT(h.step("mkdir .git && printf x > .git/config"), IsEmpty());

  // A link to a folder outside: the link is no file, and nothing behind it
  // is watched.
  EXPECT_THAT(h.step("ln -s ../outside linked"), IsEmpty());
  EXPECT_THAT(h.step("printf y > ../outside/secret.txt && printf z > ../outside/new.txt"), IsEmpty());

  // A FIFO is never opened or reported, also when written and closed.
  EXPECT_THAT(h.step("mkfifo pipe && (printf x > pipe &) && cat pipe > /dev/null"), IsEmpty());
}

std::vector<std::string> fd_targets() {
  std::vector<std::string> targets;
  for (const auto& entry : fs::directory_iterator("/proc/self/fd")) {
    std::error_code ec;
    targets.push_back(fs::read_symlink(entry.path(), ec).string());
  }
  return targets;
}

size_t count_of(const std::vector<std::string>& targets, std::string_view kind) {
  return static_cast<size_t>(std::count_if(targets.begin(), targets.end(),
                                           [&](const std::string& t) { return t.find(kind) != std::string::npos; }));
}

size_t thread_count() {
  size_t n = 0;
  for ([[maybe_unused]] const auto& entry : fs::directory_iterator("/proc/self/task")) ++n;
  return n;
}

TEST(FileWatcher, SessionsStartedAndStoppedLeaveNoInstanceOrThreadBehind) {
  WatchHarness h;
  fs::create_directories(h.root() / "a" / "b");
  const auto fds_before = fd_targets();
  const size_t threads_before = thread_count();
  for (int session = 0; session < 100; ++session) {
    auto started = start_file_watcher(base::unowned_file_system(base::posix_file_system()), h.root(), std::make_shared<WriteLockedPaths>());
    ASSERT_TRUE(started) << started.error().message();
    if (session % 2 == 0) {
      started->watcher.stop();  // stopped while its receiver lives
      EXPECT_FALSE(started->changes.recv());
    }
    // Otherwise both ends simply go.
  }
  const auto fds_after = fd_targets();
  EXPECT_EQ(count_of(fds_after, "inotify"), count_of(fds_before, "inotify"));
  EXPECT_EQ(count_of(fds_after, "eventfd"), count_of(fds_before, "eventfd"));
  EXPECT_EQ(thread_count(), threads_before);
}

TEST(FileWatcher, AStopEndsASendThatWaitsForRoom) {
  WatchHarness h;
  h.start();
  // More records than the channel holds, and nobody reading: the
  // classifier waits in its send until the stop.
  for (size_t i = 0; i < kLocalChangeChannelCapacity + 8; ++i) write_file(h.root() / ("f" + std::to_string(i)), "x");
  base::SystemClock clock;
  ASSERT_TRUE(h.changes().recv_for(clock, kStepLimitMs));
  h.watcher().stop();
  EXPECT_FALSE(h.watcher().running());
  size_t rest = 0;
  while (h.changes().recv()) ++rest;
  EXPECT_LE(rest, kLocalChangeChannelCapacity);
}

TEST(FileWatcher, ARootThatCannotBeWatchedIsTheStartsError) {
  testkit::TempDir dir;
  const size_t threads_before = thread_count();
  auto missing = start_file_watcher(base::unowned_file_system(base::posix_file_system()), dir.file("missing"), std::make_shared<WriteLockedPaths>());
  ASSERT_FALSE(missing);
  EXPECT_EQ(base::format_error_chain(missing.error()),
            "failed to watch " + dir.file("missing").string() + ": No such file or directory");
  write_file(dir.file("file"), "x");
  auto file = start_file_watcher(base::unowned_file_system(base::posix_file_system()), dir.file("file"), std::make_shared<WriteLockedPaths>());
  ASSERT_FALSE(file);
  EXPECT_EQ(base::format_error_chain(file.error()), "failed to watch " + dir.file("file").string() + ": Not a directory");
  EXPECT_EQ(thread_count(), threads_before);
}

}  // namespace
}  // namespace quenzil::app
