// The on-demand file service as programs meet it: a FUSE mount of the sync
// folder served by FusePlatform, the provider and the on-demand backend
// reading from a standalone test server. Each figure beside its baseline,
// measured in the same run:
//   BM_ReadCloudOnlyFileThroughTheMount: a 256 MiB cloud-only file read
//     with open and read calls through the mount, against plain ReadRange
//     calls of the same bytes in 64 KiB ranges on one read session.
//     Goals: mount_vs_read_range >= 0.8 (throughput) and
//     first_byte_vs_plain <= 1.5 (open plus the first 64 KiB read, against
//     OpenReadSession plus the first ReadRange). Then the same file, now
//     all local, read through the mount against the file the mount serves
//     it from: hydrated_vs_backing >= 0.7 with both in the page cache, and
//     hydrated_vs_backing_from_disk with both page caches emptied first.
//     Beside them, memory_fuse_vs_backing: the same bytes read warm
//     through a FUSE file system of one file held in memory, the most a
//     FUSE mount reaches on this kernel (a FUSE file's page cache is kept
//     in 4 KiB pages, a disk file system's in large folios).
//   BM_FirstByteOfCloudOnlyFiles: the first byte again, sampled on a dozen
//     small cloud-only files against as many baselines, alternating: the
//     best of each (first_byte_vs_plain <= 1.5) and the medians. Beside
//     them, where the mount's time goes: open_ms, the open call alone;
//     plain_open_session_ms, the baseline's OpenReadSession alone; and
//     first_byte_vs_plain_window, a second dozen against a baseline whose
//     first ReadRange asks what the kernel asks of the mount for a first
//     read of 64 KiB (its first read-ahead window, 128 KiB).
//   BM_ListTenThousandPlaceholders: `ls -l` of a folder of 10,000
//     placeholders against `ls -l` of a plain folder of 10,000 files of
//     the same names and sizes: listing_vs_plain <= 3 (a folder already
//     listed once); first_listing_vs_plain shows the first listing, which
//     asks the provider for the placeholders.
//   BM_StartWalkOfTenThousandItems: the walk for items the index lacks
//     over 100 folders of 100 files. Through the mounted sync folder (what
//     a start makes where a provider ran already): the first walk (every
//     folder not listed yet, so each is listed through the provider), a
//     second one (all listed), and the same walk of a plain folder of the
//     same tree. Then start_walk_ms: the look a start makes of the folder
//     before the mount covers it (look_before_mount: the leftover files
//     and the items the index lacks in one walk), on the plain tree. No
//     goal: the figures tell what the walk costs at a start.
// The rounds alternate the two sides and the best of each counts, to damp
// the noise of a shared machine. Needs /dev/fuse and permission to mount.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "app/src/daemon/bootstrap.h"
#include "app/src/ondemand/creation_retries.h"
#include "app/src/ondemand/provider_start.h"
#include "base/rt/task_pool.h"
#include "base/unique_fd.h"
#include "generated_drive_bench_support.h"
#include "sync-client-windows-cfapi/platform/fuse/fuse_mount.h"
#include "sync-client-windows-cfapi/platform/fuse/fuse_platform.h"
#include "testing/child_process.h"
#include "testing/temp_dir.h"

namespace {

using namespace quenzil;
using bench::check;
using bench::seconds_since;
using Clock = std::chrono::steady_clock;

constexpr uint64_t kFileBytes = 256ull * 1024 * 1024;
constexpr uint64_t kRange = 64 * 1024;
constexpr int kRounds = 2;
constexpr int kListings = 3;
// Reads from the page cache are quick: more rounds of them damp the noise.
constexpr int kWarmRounds = 6;
constexpr int kFolderFiles = 10'000;
constexpr int kFirstByteSamples = 12;
constexpr uint64_t kSampleFileBytes = 1024 * 1024;
constexpr uint64_t kSmallFileBytes = 1024;
constexpr auto kBound = std::chrono::seconds(300);
constexpr double kMiB = 1024.0 * 1024.0;

// The service, the provider's pools and the session on them, over a fresh
// sync folder; `backing` is the folder itself, opened before the mount
// covered it.
struct MountedSession {
  explicit MountedSession(const bench::GeneratedDrive& drive)
      : drive(drive), platform(options(dir)), pool("provider", 4), read_pool("provider-read", 4) {
    std::filesystem::create_directories(root);
    backing = base::UniqueFd(::open(root.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    check(backing.ok(), nullptr, "open the sync folder");
    drive.start_on_demand(root, cfapi::ProviderRuntime{platform, pool, read_pool});
    check(platform.mounted(root), nullptr, "the sync folder is mounted");
  }
  ~MountedSession() {
    app::stop_cfapi_provider(drive.state());
    check(platform.settle(kBound) && platform.oracle_failures().empty(), nullptr, "the service's oracles");
  }

  static cfapi::platform::FuseOptions options(const testkit::TempDir& dir) {
    cfapi::platform::FuseOptions out;
    out.store_dir = dir.path() / "store";
    out.answer_timeout = kBound;
    return out;
  }

  // Lists every folder down to `path`'s, that one included, as a file
  // manager opening them.
  void list_down_to(const std::string& path) const {
    const std::string folder = path.substr(0, path.rfind('/'));
    for (std::size_t slash = 0;; slash = folder.find('/', slash + 1)) {
      const std::filesystem::path at = root / folder.substr(0, slash);
      std::error_code ec;
      for (auto it = std::filesystem::directory_iterator(at, ec); !ec && it != std::filesystem::directory_iterator();
           it.increment(ec)) {
      }
      check(!ec, nullptr, "list a folder on the mount");
      if (slash == std::string::npos) break;
    }
  }

  const bench::GeneratedDrive& drive;
  testkit::TempDir dir;
  const std::filesystem::path root = dir.path() / "root";
  cfapi::platform::FusePlatform platform;
  rt::TaskPool pool;
  rt::TaskPool read_pool;
  base::UniqueFd backing;
};

// The quickest of a few runs.
struct Best {
  double seconds = 1e9;
  void take(double run) { seconds = std::min(seconds, run); }
};

struct ReadTimes {
  double whole = 0;       // open to the last byte
  double first_byte = 0;  // open and the first 64 KiB read
  double opened = 0;      // the open call alone
};

// Reads the file behind `fd` to its end as a program does: a first read of
// 64 KiB, then 1 MiB at a time. The buffer is the caller's, made before
// `start`: its first touch (page faults of a fresh 1 MiB) is no part of
// the read, and the baseline pays nothing like it.
ReadTimes read_file(int fd, Clock::time_point start, uint64_t expected, std::vector<char>& buffer) {
  check(fd >= 0, nullptr, "open the file");
  ReadTimes times;
  uint64_t bytes = 0;
  for (std::size_t want = kRange;; want = buffer.size()) {
    const ssize_t got = ::read(fd, buffer.data(), want);
    check(got >= 0, nullptr, "read the file");
    if (bytes == 0) times.first_byte = seconds_since(start);
    if (got == 0) break;
    bytes += static_cast<uint64_t>(got);
  }
  times.whole = seconds_since(start);
  ::close(fd);
  check(bytes == expected, nullptr, "the bytes read");
  return times;
}

// A read buffer, every page of it touched already.
std::vector<char> read_buffer() { return std::vector<char>(1 << 20, 1); }

ReadTimes read_path(const std::filesystem::path& path, uint64_t expected) {
  std::vector<char> buffer = read_buffer();
  const auto start = Clock::now();
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  const double opened = seconds_since(start);
  ReadTimes times = read_file(fd, start, expected, buffer);
  times.opened = opened;
  return times;
}

// The kernel's own share of a warm read through a FUSE mount: a file
// system of one file whose bytes it holds in memory and whose pages it lets
// the kernel keep, as the service does for a local file. Read warm beside
// the backing file, it shows how near hydrated_vs_backing can come on this
// kernel whatever the service does (none of its reads reach the service).
class MemoryFileSystem {
 public:
  explicit MemoryFileSystem(std::string bytes) : bytes_(std::move(bytes)) {
    std::filesystem::create_directories(folder_);
    auto mounted = cfapi::platform::FuseMount::mount(folder_, operations(), this, 2);
    check(mounted.has_value(), mounted ? nullptr : &mounted.error(), "mount the memory file system");
    mount_ = std::move(*mounted);
  }
  std::filesystem::path file() const { return folder_ / kName; }

 private:
  static constexpr const char* kName = "file";
  static constexpr fuse_ino_t kFile = 2;
  static constexpr double kForever = 3600.0;

  static MemoryFileSystem& of(fuse_req_t req) { return *static_cast<MemoryFileSystem*>(fuse_req_userdata(req)); }
  struct stat attributes(fuse_ino_t node) const {
    struct stat st {};
    st.st_ino = node;
    st.st_mode = node == kFile ? (S_IFREG | 0444) : (S_IFDIR | 0555);
    st.st_nlink = node == kFile ? 1 : 2;
    st.st_size = node == kFile ? static_cast<off_t>(bytes_.size()) : 0;
    return st;
  }
  static void lookup(fuse_req_t req, fuse_ino_t parent, const char* name) {
    if (parent != FUSE_ROOT_ID || std::string_view(name) != kName) {
      fuse_reply_err(req, ENOENT);
      return;
    }
    fuse_entry_param entry{};
    entry.ino = kFile;
    entry.attr = of(req).attributes(kFile);
    entry.attr_timeout = kForever;
    entry.entry_timeout = kForever;
    fuse_reply_entry(req, &entry);
  }
  static void getattr(fuse_req_t req, fuse_ino_t node, fuse_file_info*) {
    const struct stat st = of(req).attributes(node);
    fuse_reply_attr(req, &st, kForever);
  }
  static void open(fuse_req_t req, fuse_ino_t, fuse_file_info* file) {
    file->keep_cache = 1;
    fuse_reply_open(req, file);
  }
  static void read(fuse_req_t req, fuse_ino_t, size_t size, off_t offset, fuse_file_info*) {
    const std::string& bytes = of(req).bytes_;
    const std::size_t begin = std::min<std::size_t>(static_cast<std::size_t>(offset), bytes.size());
    fuse_reply_buf(req, bytes.data() + begin, std::min(size, bytes.size() - begin));
  }
  static const fuse_lowlevel_ops& operations() {
    static const fuse_lowlevel_ops table = [] {
      fuse_lowlevel_ops ops{};
      ops.lookup = &lookup;
      ops.getattr = &getattr;
      ops.open = &open;
      ops.read = &read;
      return ops;
    }();
    return table;
  }

  const std::string bytes_;
  testkit::TempDir dir_;
  const std::filesystem::path folder_ = dir_.path() / "memory";
  std::unique_ptr<cfapi::platform::FuseMount> mount_;
};

void BM_ReadCloudOnlyFileThroughTheMount(benchmark::State& state) {
  for (auto _ : state) {
    state.PauseTiming();
    const bench::GeneratedDrive drive(1, kRounds, kFileBytes);
    MountedSession session(drive);
    for (const std::string& path : drive.paths()) session.list_down_to(path);
    auto bare = engine::SyncEngine::connect(drive.config(), base::system_clock(), base::posix_file_system());
    check(bare.has_value(), bare ? nullptr : &bare.error(), "connect the baseline's engine");
    state.ResumeTiming();

    double best_ranges = 1e9;
    double best_plain_first_byte = 1e9;
    ReadTimes best_mount{.whole = 1e9, .first_byte = 1e9};
    for (int round = 0; round < kRounds; ++round) {
      const bench::ReadRangeTimes ranges = bench::read_ranges(*bare, drive.files()[round], kFileBytes, kRange);
      best_ranges = std::min(best_ranges, ranges.whole);
      best_plain_first_byte = std::min(best_plain_first_byte, ranges.first_byte);
      const ReadTimes mount = read_path(session.root / drive.paths()[round], kFileBytes);
      best_mount.whole = std::min(best_mount.whole, mount.whole);
      best_mount.first_byte = std::min(best_mount.first_byte, mount.first_byte);
    }
    check(session.platform.settle(kBound), nullptr, "settle after the reads");

    // The first file, all local now: through the mount and from where the
    // mount serves it, both in the page cache after a first read, and both
    // from the disk (the two page caches emptied first).
    const std::string& local = drive.paths()[0];
    const auto read_backing = [&] {
      std::vector<char> buffer = read_buffer();
      const auto start = Clock::now();
      return read_file(::openat(session.backing.get(), local.c_str(), O_RDONLY | O_CLOEXEC), start, kFileBytes, buffer)
          .whole;
    };
    const auto evict = [&] {
      for (const int fd : {::open((session.root / local).c_str(), O_RDONLY | O_CLOEXEC),
                           ::openat(session.backing.get(), local.c_str(), O_RDONLY | O_CLOEXEC)}) {
        check(fd >= 0 && ::posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED) == 0, nullptr, "empty the page cache");
        ::close(fd);
      }
    };
    // Every warm round before the first eviction, which empties the
    // mount's page cache as well as the backing file's: the first round
    // fills both caches, the best round counts.
    std::string local_bytes;
    {
      std::ifstream in(session.root / local, std::ios::binary);
      local_bytes.assign(std::istreambuf_iterator<char>(in), {});
    }
    check(local_bytes.size() == kFileBytes, nullptr, "the local file's bytes");
    const MemoryFileSystem memory(std::move(local_bytes));
    Best hydrated, backing, in_memory, hydrated_cold, backing_cold;
    for (int round = 0; round < kWarmRounds; ++round) {
      hydrated.take(read_path(session.root / local, kFileBytes).whole);
      backing.take(read_backing());
      in_memory.take(read_path(memory.file(), kFileBytes).whole);
    }
    for (int round = 0; round < kRounds + 1; ++round) {
      evict();
      hydrated_cold.take(read_path(session.root / local, kFileBytes).whole);
      evict();
      backing_cold.take(read_backing());
    }

    state.SetIterationTime(best_mount.whole);
    state.counters["mount_MiB_per_s"] = kFileBytes / kMiB / best_mount.whole;
    state.counters["read_range_MiB_per_s"] = kFileBytes / kMiB / best_ranges;
    state.counters["mount_vs_read_range"] = best_ranges / best_mount.whole;
    state.counters["first_byte_ms"] = best_mount.first_byte * 1000;
    state.counters["plain_first_byte_ms"] = best_plain_first_byte * 1000;
    state.counters["first_byte_vs_plain"] = best_mount.first_byte / best_plain_first_byte;
    state.counters["hydrated_MiB_per_s"] = kFileBytes / kMiB / hydrated.seconds;
    state.counters["backing_MiB_per_s"] = kFileBytes / kMiB / backing.seconds;
    state.counters["hydrated_vs_backing"] = backing.seconds / hydrated.seconds;
    state.counters["memory_fuse_MiB_per_s"] = kFileBytes / kMiB / in_memory.seconds;
    state.counters["memory_fuse_vs_backing"] = backing.seconds / in_memory.seconds;
    state.counters["hydrated_from_disk_MiB_per_s"] = kFileBytes / kMiB / hydrated_cold.seconds;
    state.counters["backing_from_disk_MiB_per_s"] = kFileBytes / kMiB / backing_cold.seconds;
    state.counters["hydrated_vs_backing_from_disk"] = backing_cold.seconds / hydrated_cold.seconds;
  }
}

// The median of `samples`.
double median(std::vector<double> samples) {
  std::sort(samples.begin(), samples.end());
  return samples[samples.size() / 2];
}

// The first byte alone, sampled often enough to see through the noise of
// a shared machine: small cloud-only files, each opened and its first
// 64 KiB read through the mount, against OpenReadSession plus the first
// ReadRange of another file of the same drive, alternating. Then as many
// again against a baseline that reads in ranges of the kernel's first
// window. Each baseline runs after a read through the mount, as the
// first call after a pause (which pays for waking what waited), never
// right after another baseline.
void BM_FirstByteOfCloudOnlyFiles(benchmark::State& state) {
  // What the kernel asks of the mount for a program's first read of 64 KiB.
  constexpr uint64_t kFirstWindow = 2 * kRange;
  for (auto _ : state) {
    state.PauseTiming();
    const bench::GeneratedDrive drive(1, 4 * kFirstByteSamples, kSampleFileBytes);
    MountedSession session(drive);
    session.list_down_to(drive.paths()[0]);
    auto bare = engine::SyncEngine::connect(drive.config(), base::system_clock(), base::posix_file_system());
    check(bare.has_value(), bare ? nullptr : &bare.error(), "connect the baseline's engine");
    state.ResumeTiming();

    std::vector<double> mount;
    std::vector<double> opens;
    std::vector<double> plain;
    std::vector<double> plain_sessions;
    std::vector<double> window_mount;
    std::vector<double> window;
    // The baseline read in `range`-byte ranges, then the mount, on the
    // next two files.
    std::size_t next = 0;
    const auto sample_pair = [&](uint64_t range, std::vector<double>& baseline, std::vector<double>& through_mount) {
      const bench::ReadRangeTimes ranges = bench::read_ranges(*bare, drive.files()[next++], kSampleFileBytes, range);
      baseline.push_back(ranges.first_byte);
      if (range == kRange) plain_sessions.push_back(ranges.first_byte - ranges.round_trips.front());
      const ReadTimes read = read_path(session.root / drive.paths()[next++], kSampleFileBytes);
      through_mount.push_back(read.first_byte);
      opens.push_back(read.opened);
      check(session.platform.settle(kBound), nullptr, "settle after a read");
    };
    for (int sample = 0; sample < kFirstByteSamples; ++sample) sample_pair(kRange, plain, mount);
    for (int sample = 0; sample < kFirstByteSamples; ++sample) sample_pair(kFirstWindow, window, window_mount);

    const double best_mount = *std::min_element(mount.begin(), mount.end());
    const double best_plain = *std::min_element(plain.begin(), plain.end());
    state.SetIterationTime(best_mount);
    state.counters["first_byte_ms"] = best_mount * 1000;
    state.counters["plain_first_byte_ms"] = best_plain * 1000;
    state.counters["first_byte_vs_plain"] = best_mount / best_plain;
    state.counters["median_first_byte_ms"] = median(mount) * 1000;
    state.counters["median_plain_first_byte_ms"] = median(plain) * 1000;
    state.counters["median_first_byte_vs_plain"] = median(mount) / median(plain);
    state.counters["open_ms"] = median(opens) * 1000;
    state.counters["plain_open_session_ms"] = median(plain_sessions) * 1000;
    const double best_window = *std::min_element(window.begin(), window.end());
    const double best_window_mount = *std::min_element(window_mount.begin(), window_mount.end());
    state.counters["plain_window_first_byte_ms"] = best_window * 1000;
    state.counters["first_byte_vs_plain_window"] = best_window_mount / best_window;
    state.counters["median_first_byte_vs_plain_window"] = median(window_mount) / median(window);
  }
}

// Seconds `ls -l` takes over `folder`, which must hold `files` entries.
double time_ls(const std::filesystem::path& folder, int files) {
  const auto start = Clock::now();
  const testkit::ProcessResult listed = testkit::run_process("/bin/ls", {"-l", folder.string()}, kBound);
  const double seconds = seconds_since(start);
  check(listed.exit_code == 0, nullptr, "ls -l");
  check(std::count(listed.out.begin(), listed.out.end(), '\n') == files + 1, nullptr, "the files ls -l showed");
  return seconds;
}

void BM_ListTenThousandPlaceholders(benchmark::State& state) {
  for (auto _ : state) {
    state.PauseTiming();
    const bench::GeneratedDrive drive(1, kFolderFiles, kSmallFileBytes);
    MountedSession session(drive);
    const std::string folder = drive.paths()[0].substr(0, drive.paths()[0].rfind('/'));
    session.list_down_to(folder + "/");
    // The plain folder: the same names and sizes, on the same disk.
    const std::filesystem::path plain = session.dir.path() / "plain";
    std::filesystem::create_directories(plain);
    for (const std::string& path : drive.paths()) {
      std::ofstream(plain / path.substr(path.rfind('/') + 1)) << std::string(kSmallFileBytes, 'x');
    }
    state.ResumeTiming();

    const double first_listing = time_ls(session.root / folder, kFolderFiles);
    double best_listing = 1e9;
    double best_plain = 1e9;
    for (int round = 0; round < kListings; ++round) {
      best_plain = std::min(best_plain, time_ls(plain, kFolderFiles));
      best_listing = std::min(best_listing, time_ls(session.root / folder, kFolderFiles));
    }

    state.SetIterationTime(best_listing);
    state.counters["first_listing_ms"] = first_listing * 1000;
    state.counters["listing_ms"] = best_listing * 1000;
    state.counters["plain_ms"] = best_plain * 1000;
    state.counters["listing_vs_plain"] = best_listing / best_plain;
    state.counters["first_listing_vs_plain"] = first_listing / best_plain;
  }
}

void BM_StartWalkOfTenThousandItems(benchmark::State& state) {
  constexpr int kFolders = 100;
  constexpr int kFilesPerFolder = 100;
  for (auto _ : state) {
    state.PauseTiming();
    const bench::GeneratedDrive drive(kFolders, kFilesPerFolder, kSmallFileBytes);
    MountedSession session(drive);
    // The plain tree: the same paths and sizes, on the same disk.
    const std::filesystem::path plain = session.dir.path() / "plain";
    for (const std::string& path : drive.paths()) {
      std::filesystem::create_directories((plain / path).parent_path());
      std::ofstream(plain / path) << std::string(kSmallFileBytes, 'x');
    }
    const auto walk = [&](const std::filesystem::path& root) {
      const auto start = Clock::now();
      app::find_waiting_creations(drive.state(), root);
      return seconds_since(start);
    };
    const auto look = [&](const std::filesystem::path& root) {
      const auto start = Clock::now();
      const app::FolderBeforeMount found = app::look_before_mount(drive.state(), root);
      benchmark::DoNotOptimize(found.leftover_keys.data());
      return seconds_since(start);
    };
    state.ResumeTiming();

    const double first = walk(session.root);
    check(session.platform.settle(kBound), nullptr, "settle after the first walk");
    Best listed;
    Best baseline;
    Best before_mount;
    for (int round = 0; round < kListings; ++round) {
      baseline.take(walk(plain));
      listed.take(walk(session.root));
      before_mount.take(look(plain));
    }
    state.SetIterationTime(first);
    state.counters["first_walk_ms"] = first * 1000;
    state.counters["listed_walk_ms"] = listed.seconds * 1000;
    state.counters["plain_walk_ms"] = baseline.seconds * 1000;
    state.counters["first_walk_vs_plain"] = first / baseline.seconds;
    state.counters["listed_walk_vs_plain"] = listed.seconds / baseline.seconds;
    state.counters["start_walk_ms"] = before_mount.seconds * 1000;
    state.counters["start_walk_vs_first_walk"] = before_mount.seconds / first;
  }
}

BENCHMARK(BM_ReadCloudOnlyFileThroughTheMount)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FirstByteOfCloudOnlyFiles)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ListTenThousandPlaceholders)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_StartWalkOfTenThousandItems)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  testkit::TempDir scratch;
  if (auto available = cfapi::platform::check_fuse_available(scratch.path()); !available) {
    std::fprintf(stderr, "this machine cannot mount FUSE file systems: %s\n", available.error().message().c_str());
    return 1;
  }
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
