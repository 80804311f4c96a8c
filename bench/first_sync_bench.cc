// A first sync in mirror mode: a standalone quenzil-test-server holding N
// files of 4 KiB in N/100 folders (--files N, 100,000 by default) is synced
// by the daemon as it runs (bootstrap, then the mirror pass that writes every
// file) into an empty folder. The baseline, measured in the same run, is the
// same files fetched with bare DownloadRevision calls in one loop. The client
// runs in a process of its own (this program, started again with
// --client-step) so that the peak RSS it reports is its alone. Prints one
// JSON line; the goals: sync_vs_downloads >= 0.5 and peak_rss_bytes_per_item
// <= 1024. With BENCH_LOG set, the client's log (QUENZIL_LOG's filter) goes
// to standard error: the timings of the bootstrap, the pass and the cycle.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <system_error>

#include "daemon_bench_support.h"
#include "sync-client/src/engine/revision_download.h"
#include "testing/child_process.h"
#include "testing/temp_dir.h"

namespace {

using namespace quenzil;
using bench::check;
using bench::run_own_step;
using bench::seconds_since;
using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;

constexpr const char* kToken = "bench";
constexpr const char* kClientStepFlag = "--client-step";
constexpr int kFilesPerFolder = 100;
constexpr uint64_t kFileBytes = 4096;
constexpr std::chrono::minutes kBound{30};

// Files under `root` of kFileBytes bytes. The client renames its part
// files into place while this walks: one gone meanwhile is passed over (a
// walk cut short counts less, and the next count comes soon).
uint64_t synced_files(const fs::path& root) {
  uint64_t count = 0;
  std::error_code error;
  for (fs::recursive_directory_iterator walk(root, error), end; !error && walk != end; walk.increment(error)) {
    std::error_code gone;
    if (walk->is_regular_file(gone) && walk->file_size(gone) == kFileBytes && !gone) ++count;
  }
  return count;
}

// What the client step reports on its one line of output.
struct ClientReport {
  double seconds = 0;
  double start_rss_bytes = 0;
  double peak_rss_bytes = 0;
  uint64_t files = 0;
  size_t cycles = 0;
};

// In the child: the daemon's cycles into the empty `root` until the folder
// holds `files` files (the first cycle, unless the server's changes span
// more than one).
int run_client_step(const std::string& url, const std::string& space_id, const fs::path& root,
                    const fs::path& data_dir, uint64_t files) {
  bench::log_client_when_asked();
  const double start_rss = bench::peak_rss_bytes();
  const auto start = Clock::now();
  bench::MirrorDaemon daemon(url, kToken, space_id, root, data_dir);
  size_t cycles = 1;
  daemon.await_cycles(cycles, kBound);
  // The time runs to the end of the cycle that completed the folder; this
  // program's own count of the files is not part of it.
  double seconds = seconds_since(start);
  uint64_t synced = synced_files(root);
  while (synced < files && Clock::now() - start < kBound) {
    daemon.await_cycles(++cycles, kBound);
    seconds = seconds_since(start);
    synced = synced_files(root);
  }
  daemon.stop();
  std::printf("%.6f %.0f %.0f %llu %zu\n", seconds, start_rss, bench::peak_rss_bytes(),
              static_cast<unsigned long long>(synced), cycles);
  return 0;
}

ClientReport client_step(const std::string& url, const std::string& space_id, const fs::path& root,
                         const fs::path& data_dir, uint64_t files) {
  const std::string out = run_own_step(
      {kClientStepFlag, url, space_id, root.string(), data_dir.string(), std::to_string(files)}, kBound,
      "client step");
  ClientReport report;
  std::istringstream(out) >> report.seconds >> report.start_rss_bytes >>
      report.peak_rss_bytes >> report.files >> report.cycles;
  return report;
}

// The baseline: every file of the drive fetched whole, one call after another.
double download_all_seconds(engine::SyncEngine& bare, uint64_t files) {
  uint64_t fetched = 0;
  const auto start = Clock::now();
  for (const auto& [id, item] : bare.state().items) {
    if (!item.path.ends_with(".txt") || item.deleted) continue;  // the generated files
    auto revision = engine::fetch_revision(bare, id, item.revision_id);
    check(revision.has_value(), revision ? nullptr : &revision.error(), "download");
    check(revision->data.size() == kFileBytes, nullptr, "downloaded size");
    ++fetched;
  }
  const double seconds = seconds_since(start);
  check(fetched == files, nullptr, "downloaded count");
  return seconds;
}

std::optional<uint64_t> parse_files(int argc, char** argv) {
  uint64_t files = 100'000;
  for (int i = 1; i < argc; ++i) {
    if (std::string_view(argv[i]) == "--files" && i + 1 < argc) {
      files = std::strtoull(argv[++i], nullptr, 10);
    } else {
      return std::nullopt;
    }
  }
  if (files < kFilesPerFolder || files % kFilesPerFolder != 0) return std::nullopt;
  return files;
}

int run_benchmark(uint64_t files) {
  const std::string folders = std::to_string(files / kFilesPerFolder);
  testkit::ChildProcess server(QUENZIL_TEST_SERVER_PATH,
                               {"--token", kToken, "--generate", folders,
                                std::to_string(kFilesPerFolder), "--file-size",
                                std::to_string(kFileBytes)});
  const std::optional<std::string> url = server.first_line(std::chrono::minutes(5));
  check(url.has_value(), nullptr, "start the test server");
  testkit::TempDir dir;

  std::string space_id;
  double baseline_seconds = 0;
  {
    engine::SyncEngine bare = bench::pulled_bare_engine(*url, kToken);
    space_id = bench::item_id_at(bare, bench::kGeneratedSpace);
    baseline_seconds = download_all_seconds(bare, files);
  }
  const ClientReport client = client_step(*url, space_id, dir.file("root"), dir.file("data"), files);
  check(client.files == files, nullptr, "every file synced");

  const double items = static_cast<double>(files);
  const double ratio = baseline_seconds / client.seconds;
  const double per_item = client.peak_rss_bytes / items;
  nlohmann::ordered_json line = {
      {"benchmark", "first_sync_mirror"},
      {"files", files},
      {"file_bytes", kFileBytes},
      {"sync_s", client.seconds},
      {"daemon_cycles", client.cycles},
      {"sync_files_per_s", items / client.seconds},
      {"baseline_downloads_s", baseline_seconds},
      {"baseline_files_per_s", items / baseline_seconds},
      {"sync_vs_downloads", ratio},
      {"peak_rss_MiB", client.peak_rss_bytes / 1048576.0},
      {"peak_rss_bytes_per_item", per_item},
      {"rss_above_start_per_item", (client.peak_rss_bytes - client.start_rss_bytes) / items},
      {"goal_speed_met", ratio >= 0.5},
      {"goal_memory_met", per_item <= 1024},
  };
  std::printf("%s\n", line.dump().c_str());
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 7 && std::string_view(argv[1]) == kClientStepFlag) {
    return run_client_step(argv[2], argv[3], argv[4], argv[5], std::strtoull(argv[6], nullptr, 10));
  }
  const std::optional<uint64_t> files = parse_files(argc, argv);
  if (!files) {
    std::fprintf(stderr, "usage: first_sync_bench [--files N] (N a multiple of %d)\n", kFilesPerFolder);
    return 2;
  }
  return run_benchmark(*files);
}
