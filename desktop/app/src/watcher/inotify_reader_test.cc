#include "app/src/watcher/inotify_reader.h"

#include <sys/stat.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <fstream>
#include <functional>
#include <limits>
#include <set>
#include <string>
#include <thread>

#include "base/rt/named_thread.h"
#include "base/rt/notify.h"
#include "testing/temp_dir.h"
#include "testing/test_wait.h"

namespace quenzil::app {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;
using ::testing::SizeIs;

auto unbounded_queue() { return rt::make_channel<WatchItem>(std::numeric_limits<size_t>::max()); }

// Refuses every folder whose path holds "/deep" as the kernel does when the
// user's watches are used up.
int add_watch_with_few_watches(int fd, const char* path, uint32_t mask) {
  if (std::string_view(path).find("/deep") != std::string_view::npos) {
    errno = ENOSPC;
    return -1;
  }
  return ::inotify_add_watch(fd, path, mask);
}

TEST(InotifyReader, RunningOutOfWatchesIsOneProblemNamingTheLimit) {
  testkit::TempDir dir;
  for (const char* folder : {"deep1/x", "deep2", "deep3", "fine/sub"}) fs::create_directories(dir.file(folder));
  auto [events_tx, events_rx] = unbounded_queue();
  auto reader = InotifyReader::open(base::unowned_file_system(base::posix_file_system()), dir.path(), std::move(events_tx), add_watch_with_few_watches);
  ASSERT_TRUE(reader) << reader.error().message();
  EXPECT_EQ((*reader)->watched_folders(), 3u);  // the root, fine, fine/sub

  std::vector<std::string> problems;
  for (const WatchItem& item : events_rx.drain()) {
    ASSERT_FALSE(item.has_value());
    problems.push_back(item.error().message());
  }
  ASSERT_THAT(problems, SizeIs(1));
  EXPECT_THAT(problems[0], HasSubstr("fs.inotify.max_user_watches"));
}

// A rename is in the kernel's queue when the call returns, before the
// reader wakes for it: the backlog counts it as a change on its way from
// then on (the folder's pass, finding the old name gone, must not take it
// for a file lost here), and no longer once nobody reads that queue.
TEST(InotifyReader, EventsTheKernelHoldsForItAreChangesOnTheirWayUntilItStopsReading) {
  testkit::TempDir dir;
  fs::create_directories(dir.file("sub"));
  std::ofstream(dir.file("sub") / "a") << "x";
  auto [events_tx, events_rx] = unbounded_queue();
  auto reader = InotifyReader::open(base::unowned_file_system(base::posix_file_system()), dir.path(), std::move(events_tx));
  ASSERT_TRUE(reader) << reader.error().message();
  auto backlog = std::make_shared<WatchBacklog>();
  (*reader)->count_in(backlog);
  EXPECT_FALSE(backlog->changes_on_their_way());

  fs::rename(dir.file("sub"), dir.file("moved"));
  EXPECT_TRUE(backlog->changes_on_their_way()) << "the rename waits in the kernel's queue";
  EXPECT_FALSE(backlog->busy()) << "the reader has not read it";

  reader->reset();
  EXPECT_FALSE(backlog->changes_on_their_way());
}

// A cycle that ends while the kernel holds events of the watched folder
// (the downloads it just wrote) asks for a wake-up once they are through:
// it comes after the reader has read them and they are classified, not
// while they still wait for the reader.
TEST(InotifyReader, AWakeUpAskedForWhileTheKernelHoldsAChangeComesOnlyOnceItIsRead) {
  testkit::TempDir dir;
  auto [events_tx, events_rx] = unbounded_queue();
  auto reader = InotifyReader::open(base::unowned_file_system(base::posix_file_system()), dir.path(), std::move(events_tx));
  ASSERT_TRUE(reader) << reader.error().message();
  auto backlog = std::make_shared<WatchBacklog>();
  (*reader)->count_in(backlog);
  base::SystemClock clock;
  const auto woken = [&clock](rt::Notify& wake) { return wake.wait_for(clock, 0) == rt::NotifyWait::kNotified; };

  std::ofstream(dir.file("a")) << "x";
  auto wake = std::make_shared<rt::Notify>();
  backlog->wake_when_settled(wake);
  ASSERT_FALSE(woken(*wake)) << "the new file's events wait in the kernel's queue";

  rt::NamedThread running("reader-test", [&](const rt::CancelToken& stop) { (*reader)->run(stop); });
  // The classifier's part, done here: the event taken, then done with.
  auto item = events_rx.recv_for(clock, static_cast<uint64_t>(testkit::kTestWait.count()));
  ASSERT_TRUE(item && item->has_value());
  EXPECT_EQ((*item)->paths.front(), dir.file("a"));
  EXPECT_FALSE(woken(*wake)) << "read, not yet classified";
  backlog->event_done();
  EXPECT_EQ(wake->wait_for(clock, static_cast<uint64_t>(testkit::kTestWait.count())), rt::NotifyWait::kNotified);
  running.request_stop();
  base::ignore_result(running.join());
}

// Every event until the one `last` answers true for, which is written
// after the events looked for: the reader has read those by then.
std::vector<WatchEvent> events_until(rt::Receiver<WatchItem>& events,
                                     const std::function<bool(const WatchEvent&)>& last) {
  std::vector<WatchEvent> seen;
  base::SystemClock clock;
  const uint64_t deadline = clock.deadline_after(static_cast<uint64_t>(testkit::kTestWait.count()));
  while (clock.steady_ms() < deadline) {
    auto item = events.recv_for(clock, deadline - clock.steady_ms());
    if (!item) break;
    if (!item->has_value()) continue;
    seen.push_back(**item);
    if (last(seen.back())) break;
  }
  return seen;
}

// Whether an event reports `path` written.
std::function<bool(const WatchEvent&)> written(const fs::path& path) {
  return [path](const WatchEvent& event) {
    return event.kind == WatchKind::kModify && event.modify == ModifyKind::kData && event.paths.front() == path;
  };
}

// Whether `seen` reports `from` renamed to `to`: the old name, then the new.
::testing::AssertionResult renamed_in(const std::vector<WatchEvent>& seen, const fs::path& from, const fs::path& to) {
  const auto old_name = std::find(seen.begin(), seen.end(), WatchEvent::renamed_from(from));
  if (old_name == seen.end()) return ::testing::AssertionFailure() << "no rename of " << from;
  if (old_name + 1 == seen.end() || *(old_name + 1) != WatchEvent::renamed_to(to)) {
    return ::testing::AssertionFailure() << from << " is not followed by its new name " << to;
  }
  return ::testing::AssertionSuccess();
}

// A folder moved into one made a moment before, both before the reader
// reads: the new folder's watch comes too late for the kernel to name where
// the moved one went, and the walk of the new folder finds it watched under
// its old name. It is the rename it is, and stays watched where it is now.
// Taken for a delete and a new folder, the server lost the folder (and the
// edits of other clients in it) and got a copy of each of its files.
TEST(InotifyReader, AFolderMovedIntoAFolderJustMadeIsARenameAndStaysWatched) {
  testkit::TempDir dir;
  fs::create_directories(dir.file("d1") / "inner");
  std::ofstream(dir.file("d1") / "a") << "x";
  auto [events_tx, events_rx] = unbounded_queue();
  auto reader = InotifyReader::open(base::unowned_file_system(base::posix_file_system()), dir.path(), std::move(events_tx));
  ASSERT_TRUE(reader) << reader.error().message();

  fs::create_directory(dir.file("c3"));
  fs::rename(dir.file("d1"), dir.file("c3") / "d5");
  std::ofstream(dir.file("marker")) << "m";
  rt::NamedThread running("reader-test", [&](const rt::CancelToken& stop) { (*reader)->run(stop); });
  const std::vector<WatchEvent> seen = events_until(events_rx, written(dir.file("marker")));
  const fs::path moved = dir.file("c3") / "d5";
  EXPECT_THAT(seen, ::testing::Contains(WatchEvent::created(dir.file("c3"))));
  EXPECT_TRUE(renamed_in(seen, dir.file("d1"), moved));
  EXPECT_THAT(seen, ::testing::Not(::testing::Contains(WatchEvent::removed(dir.file("d1")))));
  EXPECT_THAT(seen, ::testing::Not(::testing::Contains(WatchEvent::created(moved))));
  EXPECT_THAT(seen, ::testing::Not(::testing::Contains(WatchEvent::data_changed(moved / "a"))));

  // Both the folder and the one below it are watched under their new names.
  std::ofstream(moved / "b") << "y";
  std::ofstream(moved / "inner" / "c") << "z";
  std::ofstream(dir.file("marker2")) << "m";
  const std::vector<WatchEvent> after = events_until(events_rx, written(dir.file("marker2")));
  EXPECT_THAT(after, ::testing::Contains(WatchEvent::data_changed(moved / "b")));
  EXPECT_THAT(after, ::testing::Contains(WatchEvent::data_changed(moved / "inner" / "c")));
  running.request_stop();
  base::ignore_result(running.join());
  EXPECT_EQ((*reader)->watched_folders(), 4u);  // the root, c3, c3/d5, c3/d5/inner
}

// A folder made in a folder that is then renamed, both before the reader
// reads: the new folder's watch, asked for under the old name, finds
// nothing there. It is watched under its new name once the rename is read,
// and reported as new with what it holds; left unwatched, every later
// change in it (a file written, or truncated by path) went unseen.
TEST(InotifyReader, AFolderMadeJustBeforeItsParentMovedIsWatchedUnderTheNewName) {
  testkit::TempDir dir;
  fs::create_directory(dir.file("c1"));
  auto [events_tx, events_rx] = unbounded_queue();
  auto reader = InotifyReader::open(base::unowned_file_system(base::posix_file_system()), dir.path(), std::move(events_tx));
  ASSERT_TRUE(reader) << reader.error().message();

  fs::create_directory(dir.file("c1") / "d10");
  std::ofstream(dir.file("c1") / "d10" / "early") << "e";
  fs::rename(dir.file("c1"), dir.file("c11"));
  std::ofstream(dir.file("marker")) << "m";
  rt::NamedThread running("reader-test", [&](const rt::CancelToken& stop) { (*reader)->run(stop); });
  const fs::path moved = dir.file("c11") / "d10";
  const std::vector<WatchEvent> seen = events_until(events_rx, written(dir.file("marker")));
  EXPECT_TRUE(renamed_in(seen, dir.file("c1"), dir.file("c11")));
  EXPECT_THAT(seen, ::testing::Contains(WatchEvent::created(moved)));
  EXPECT_THAT(seen, ::testing::Contains(WatchEvent::data_changed(moved / "early")));

  // Written there, and cut by path with no descriptor held: each is reported.
  std::ofstream(moved / "later") << "later";
  ASSERT_EQ(::truncate((moved / "early").c_str(), 0), 0);
  std::ofstream(dir.file("marker2")) << "m";
  const std::vector<WatchEvent> after = events_until(events_rx, written(moved / "early"));
  EXPECT_THAT(after, ::testing::Contains(WatchEvent::data_changed(moved / "later")));
  EXPECT_THAT(after, ::testing::Contains(WatchEvent::data_changed(moved / "early")));
  running.request_stop();
  base::ignore_result(running.join());
  EXPECT_EQ((*reader)->watched_folders(), 3u);  // the root, c11, c11/d10
}

// A watched folder moved into one just renamed, both before the reader
// reads: the renamed folder's walk for folders it missed finds it, but it
// is no new folder. It stays the rename the kernel reports.
TEST(InotifyReader, AFolderMovedIntoOneJustRenamedStaysARename) {
  testkit::TempDir dir;
  fs::create_directory(dir.file("x"));
  fs::create_directory(dir.file("z"));
  std::ofstream(dir.file("z") / "f") << "f";
  auto [events_tx, events_rx] = unbounded_queue();
  auto reader = InotifyReader::open(base::unowned_file_system(base::posix_file_system()), dir.path(), std::move(events_tx));
  ASSERT_TRUE(reader) << reader.error().message();

  fs::rename(dir.file("x"), dir.file("y"));
  fs::rename(dir.file("z"), dir.file("y") / "z");
  std::ofstream(dir.file("marker")) << "m";
  rt::NamedThread running("reader-test", [&](const rt::CancelToken& stop) { (*reader)->run(stop); });
  const fs::path moved = dir.file("y") / "z";
  const std::vector<WatchEvent> seen = events_until(events_rx, written(dir.file("marker")));
  EXPECT_TRUE(renamed_in(seen, dir.file("z"), moved));
  EXPECT_THAT(seen, ::testing::Not(::testing::Contains(WatchEvent::created(moved))));
  EXPECT_THAT(seen, ::testing::Not(::testing::Contains(WatchEvent::data_changed(moved / "f"))));
  EXPECT_EQ(std::count(seen.begin(), seen.end(), WatchEvent::renamed_to(moved)), 1);

  std::ofstream(moved / "g") << "g";
  std::ofstream(dir.file("marker2")) << "m";
  const std::vector<WatchEvent> after = events_until(events_rx, written(dir.file("marker2")));
  EXPECT_THAT(after, ::testing::Contains(WatchEvent::data_changed(moved / "g")));
  running.request_stop();
  base::ignore_result(running.join());
  EXPECT_EQ((*reader)->watched_folders(), 3u);  // the root, y, y/z
}

int read_limit(const char* file) {
  std::ifstream in(file);
  int value = 0;
  in >> value;
  return value;
}

TEST(InotifyReader, AnOverflowIsReportedThenEveryFileAgain) {
  const int limit = read_limit("/proc/sys/fs/inotify/max_queued_events");
  if (limit <= 0 || limit > 200'000) GTEST_SKIP() << "max_queued_events is " << limit;
  testkit::TempDir dir;
  fs::create_directories(dir.file("sub"));
  auto [events_tx, events_rx] = unbounded_queue();
  auto reader = InotifyReader::open(base::unowned_file_system(base::posix_file_system()), dir.path(), std::move(events_tx));
  ASSERT_TRUE(reader) << reader.error().message();

  // Nobody reads yet: permissions changed in turn on two files queue one
  // event each (the kernel merges only repeats of the last), more than it keeps.
  const fs::path files[] = {dir.file("sub") / "a", dir.file("sub") / "b"};
  for (const fs::path& file : files) std::ofstream(file) << "x";
  for (int i = 0; i <= limit; ++i) {
    ASSERT_EQ(::chmod(files[i % 2].c_str(), (i / 2) % 2 == 0 ? 0600 : 0644), 0);
  }

  rt::NamedThread running("reader-test", [&](const rt::CancelToken& stop) { (*reader)->run(stop); });
  std::set<fs::path> reported_again;
  bool overflowed = false;
  base::SystemClock clock;
  const uint64_t deadline = clock.deadline_after(20'000);
  while (reported_again.size() < 2 && clock.steady_ms() < deadline) {
    auto item = events_rx.recv_for(clock, deadline - clock.steady_ms());
    if (!item) break;
    if (!item->has_value()) {
      EXPECT_THAT(item->error().message(), HasSubstr("overflowed"));
      overflowed = true;
      continue;
    }
    // Before the overflow the kernel's events; after it the rescan's.
    if (overflowed && (*item)->kind == WatchKind::kModify) reported_again.insert((*item)->paths.front());
  }
  running.request_stop();
  base::ignore_result(running.join());
  EXPECT_TRUE(overflowed);
  EXPECT_THAT(reported_again, ::testing::UnorderedElementsAre(files[0], files[1]));
  EXPECT_EQ((*reader)->watched_folders(), 2u);  // watched again after the fresh start
}

}  // namespace
}  // namespace quenzil::app
