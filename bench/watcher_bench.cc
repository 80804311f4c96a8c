// The mirror-mode file watcher on a large tree, on the real file system:
//
// - BM_WatcherStart: start_file_watcher on 100,000 files in 1,000 folders
//   (every folder watched before it returns), against a plain walk that
//   lists the same tree in the same run. Goal: start_s < 2.
// - BM_WatcherFollowsCreation: 100,000 files written into 1,000 new folders
//   while the watcher runs and a reader drains its records as the daemon
//   would; the time from the last write until the last file's record
//   arrives, the files never reported (goal: none lost), and the writer's
//   time against the same writes into an unwatched folder.
#include <benchmark/benchmark.h>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <memory>
#include <string>
#include <unordered_set>
#include <variant>

#include "app/src/sync_files/write_locked_paths.h"
#include "app/src/watcher/file_watcher.h"
#include "base/clock.h"
#include "base/file_system.h"
#include "base/rt/mutex.h"
#include "base/rt/named_thread.h"
#include "testing/temp_dir.h"

namespace {

using namespace quenzil;
namespace fs = std::filesystem;
using Steady = std::chrono::steady_clock;

constexpr int kFolders = 1'000;
constexpr int kFilesPerFolder = 100;
constexpr int kFiles = kFolders * kFilesPerFolder;
// How long the reader waits for a missing record before it counts as lost.
constexpr uint64_t kSilenceLimitMs = 30'000;

double seconds_since(Steady::time_point start) { return std::chrono::duration<double>(Steady::now() - start).count(); }

void fail(const std::string& what) {
  std::fprintf(stderr, "%s\n", what.c_str());
  std::abort();
}

std::string folder_name(int folder) { return "folder-" + std::to_string(folder); }
std::string file_name(int file) { return "file-" + std::to_string(file) + ".txt"; }

// Makes the folders and writes each file with one write and a close, as an
// editor saving a document does.
void write_tree(const fs::path& root) {
  for (int folder = 0; folder < kFolders; ++folder) {
    const fs::path dir = root / folder_name(folder);
    if (::mkdir(dir.c_str(), 0755) != 0) fail("mkdir " + dir.string());
    for (int file = 0; file < kFilesPerFolder; ++file) {
      const fs::path path = dir / file_name(file);
      const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
      if (fd < 0 || ::write(fd, "content\n", 8) != 8 || ::close(fd) != 0) fail("write " + path.string());
    }
  }
}

// Lists every folder as a plain program would: the baseline of the start.
size_t plain_walk(const fs::path& root) {
  size_t entries = 0;
  std::vector<fs::path> stack{root};
  while (!stack.empty()) {
    const fs::path dir = std::move(stack.back());
    stack.pop_back();
    DIR* listing = ::opendir(dir.c_str());
    if (listing == nullptr) fail("opendir " + dir.string());
    while (const dirent* entry = ::readdir(listing)) {
      const std::string_view name = entry->d_name;
      if (name == "." || name == "..") continue;
      ++entries;
      if (entry->d_type == DT_DIR) stack.push_back(dir / name);
    }
    ::closedir(listing);
  }
  return entries;
}

void BM_WatcherStart(benchmark::State& state) {
  for (auto _ : state) {
    testkit::TempDir dir;
    write_tree(dir.path());
    const auto walk_started = Steady::now();
    const size_t entries = plain_walk(dir.path());
    const double walk_s = seconds_since(walk_started);
    if (entries != static_cast<size_t>(kFiles + kFolders)) fail("the walk missed entries");

    const auto start_started = Steady::now();
    auto started = app::start_file_watcher(base::unowned_file_system(base::posix_file_system()), dir.path(), std::make_shared<app::WriteLockedPaths>());
    const double start_s = seconds_since(start_started);
    if (!started) fail(started.error().message());
    started->watcher.stop();

    state.SetIterationTime(start_s);
    state.counters["start_s"] = start_s;
    state.counters["plain_walk_s"] = walk_s;
    state.counters["start_vs_plain_walk"] = start_s / walk_s;
  }
}

// Takes records as the daemon's forwarder does and notes when the last of
// the expected files was first reported.
class RecordReader {
 public:
  explicit RecordReader(rt::Receiver<app::LocalChange> changes) {
    thread_ = rt::NamedThread("bench-reader", [this, changes = std::move(changes)](const rt::CancelToken&) mutable {
      while (const auto change = changes.recv()) {
        ++records_;
        const auto* changed = std::get_if<app::LocalChange::Changed>(&change->change);
        if (changed == nullptr) continue;
        rt::MutexLock lock(mutex_);
        if (keys_.insert(changed->key).second) last_new_ = Steady::now();
      }
    });
  }

  // Waits until `want` files were reported or no new one came for the
  // silence limit; how many were.
  size_t await(size_t want) {
    base::SystemClock clock;
    size_t seen = 0;
    auto last_progress = Steady::now();
    for (;;) {
      {
        rt::MutexLock lock(mutex_);
        if (keys_.size() != seen) last_progress = Steady::now();
        seen = keys_.size();
      }
      if (seen >= want) return seen;
      if (std::chrono::duration_cast<std::chrono::milliseconds>(Steady::now() - last_progress).count() >
          static_cast<int64_t>(kSilenceLimitMs)) {
        return seen;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  }
  Steady::time_point last_new() {
    rt::MutexLock lock(mutex_);
    return last_new_;
  }
  size_t records() const { return records_.load(); }
  // The reader gives nothing back: its Status is always a success.
  void join() { base::ignore_result(thread_.join()); }

 private:
  rt::Mutex mutex_;
  std::unordered_set<std::string> keys_ GUARDED_BY(mutex_);
  Steady::time_point last_new_ GUARDED_BY(mutex_){};
  std::atomic<size_t> records_ = 0;
  rt::NamedThread thread_;
};

// User and system time of the watcher's two threads, in seconds.
double watcher_threads_cpu_s() {
  double ticks = 0;
  for (const auto& task : fs::directory_iterator("/proc/self/task")) {
    std::ifstream comm(task.path() / "comm");
    std::string name;
    std::getline(comm, name);
    if (name != "watcher" && name != "watcher-reader") continue;
    std::ifstream stat(task.path() / "stat");
    std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    // The fields after the command's closing parenthesis; utime and stime
    // are the 12th and 13th of them.
    std::istringstream fields(text.substr(text.rfind(')') + 2));
    std::string field;
    for (int i = 1; i <= 13 && fields >> field; ++i) {
      if (i >= 12) ticks += std::stod(field);
    }
  }
  return ticks / static_cast<double>(::sysconf(_SC_CLK_TCK));
}

void BM_WatcherFollowsCreation(benchmark::State& state) {
  for (auto _ : state) {
    testkit::TempDir dir;
    const fs::path unwatched = dir.file("unwatched");
    const fs::path watched = dir.file("watched");
    fs::create_directories(unwatched);
    fs::create_directories(watched);

    const auto plain_started = Steady::now();
    write_tree(unwatched);
    const double plain_write_s = seconds_since(plain_started);

    auto started = app::start_file_watcher(base::unowned_file_system(base::posix_file_system()), watched, std::make_shared<app::WriteLockedPaths>());
    if (!started) fail(started.error().message());
    RecordReader reader(std::move(started->changes));
    const auto write_started = Steady::now();
    write_tree(watched);
    const auto last_write = Steady::now();
    const double watched_write_s = std::chrono::duration<double>(last_write - write_started).count();

    const size_t reported = reader.await(kFiles);
    const double catch_up_ms =
        std::max(0.0, std::chrono::duration<double, std::milli>(reader.last_new() - last_write).count());
    const double watcher_cpu_s = watcher_threads_cpu_s();
    started->watcher.stop();
    reader.join();

    state.SetIterationTime(watched_write_s);
    state.counters["watcher_cpu_us_per_file"] = watcher_cpu_s * 1e6 / kFiles;
    state.counters["files"] = kFiles;
    state.counters["records"] = static_cast<double>(reader.records());
    state.counters["records_lost"] = static_cast<double>(kFiles - reported);
    state.counters["last_write_to_last_record_ms"] = catch_up_ms;
    state.counters["write_s_watched"] = watched_write_s;
    state.counters["write_s_unwatched"] = plain_write_s;
    state.counters["watched_vs_unwatched_write"] = watched_write_s / plain_write_s;
  }
}

BENCHMARK(BM_WatcherStart)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_WatcherFollowsCreation)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
