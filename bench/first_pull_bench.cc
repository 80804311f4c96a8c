// A first sync at scale: a standalone quenzil-test-server holding 100,001
// generated items (1,000 folders of 99 files and their space) is pulled
// through pull_changes into an empty data folder, each item applied,
// acknowledged and saved, against the same number of AcknowledgeCursor calls
// alone in the same run. Then the same folder is opened again and pulled with
// nothing new, as every later start of the client does. Each client step runs
// in a process of its own (this program, started again with --client-step),
// so that the peak RSS it reports is that step's alone; an "idle" step that
// only opens an empty data folder gives the fixed part of it. The goal is a
// peak RSS under 1 KB per stored item (rss_bytes_per_item < 1024).
#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>

#include "sync-client/src/engine/pull.h"
#include "sync-client/src/engine/sync_engine.h"
#include "engine_bench_support.h"
#include "testing/child_process.h"
#include "testing/temp_dir.h"

namespace {

using namespace quenzil;
using bench::check;
using bench::run_own_step;
using Clock = std::chrono::steady_clock;

constexpr const char* kFolders = "1000";
constexpr const char* kFilesPerFolder = "99";
constexpr int kItems = 1 + 1000 * (1 + 99);
constexpr const char* kToken = "bench";
constexpr const char* kClientStepFlag = "--client-step";
constexpr std::chrono::minutes kStepTimeout{30};

// What a client step reports on its one line of output.
struct StepReport {
  double seconds = 0;
  double peak_rss_bytes = 0;
  double items = 0;
};

double peak_rss_bytes() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return static_cast<double>(usage.ru_maxrss) * 1024;  // Linux counts KiB
}

// In the child: opens the data folder (`step` "idle": no pull), pulls, prints
// a StepReport.
int run_client_step(std::string_view step, const std::string& url,
                    const std::filesystem::path& data_dir) {
  const auto start = Clock::now();
  auto engine = engine::SyncEngine::connect_with_store(bench::config_for(url, kToken),
                                                       data_dir / "sync_state.db", std::nullopt,
                                                       base::system_clock(), base::posix_file_system());
  check(engine.has_value(), engine ? nullptr : &engine.error(), "connect engine");
  if (step != "idle") {
    auto pulled = engine::pull_changes(*engine);
    check(pulled.has_value(), pulled ? nullptr : &pulled.error(), "pull");
  }
  const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  std::printf("%.6f %.0f %zu\n", seconds, peak_rss_bytes(), engine->state().items.size());
  return 0;
}

StepReport client_step(const char* step, const std::string& url,
                       const std::filesystem::path& data_dir) {
  const std::string out = run_own_step({kClientStepFlag, step, url, data_dir.string()}, kStepTimeout, step);
  StepReport report;
  std::istringstream(out) >> report.seconds >> report.peak_rss_bytes >> report.items;
  return report;
}

void BM_FirstPullFromStandaloneServer(benchmark::State& state) {
  for (auto _ : state) {
    state.PauseTiming();
    testkit::ChildProcess server(QUENZIL_TEST_SERVER_PATH,
                                 {"--token", kToken, "--generate", kFolders, kFilesPerFolder});
    const std::optional<std::string> url = server.first_line(std::chrono::minutes(5));
    check(url.has_value(), nullptr, "start the test server");
    testkit::TempDir empty_dir;
    testkit::TempDir data_dir;
    auto bare = engine::SyncEngine::connect(bench::config_for(*url, kToken), base::system_clock(),
                                            base::posix_file_system());
    check(bare.has_value(), bare ? nullptr : &bare.error(), "connect bare engine");
    state.ResumeTiming();

    const double ack_seconds = bench::time_acknowledgements(*bare, kItems);
    const StepReport idle = client_step("idle", *url, empty_dir.path());
    const StepReport first = client_step("first-pull", *url, data_dir.path());
    const StepReport again = client_step("reopen", *url, data_dir.path());
    check(first.items == kItems && again.items == kItems, nullptr, "item count");

    state.SetIterationTime(first.seconds);
    constexpr double kMiB = 1024.0 * 1024.0;
    state.counters["items"] = first.items;
    state.counters["pull_items_per_s"] = first.items / first.seconds;
    state.counters["ack_only_calls_per_s"] = kItems / ack_seconds;
    state.counters["pull_vs_ack_only"] = ack_seconds / first.seconds;
    state.counters["idle_rss_MiB"] = idle.peak_rss_bytes / kMiB;
    state.counters["pull_rss_MiB"] = first.peak_rss_bytes / kMiB;
    state.counters["rss_bytes_per_item"] = first.peak_rss_bytes / first.items;
    state.counters["rss_above_idle_per_item"] =
        (first.peak_rss_bytes - idle.peak_rss_bytes) / first.items;
    state.counters["reopen_s"] = again.seconds;
    state.counters["reopen_rss_MiB"] = again.peak_rss_bytes / kMiB;
    state.counters["reopen_rss_bytes_per_item"] = again.peak_rss_bytes / again.items;
  }
}

BENCHMARK(BM_FirstPullFromStandaloneServer)
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kSecond);

}  // namespace

int main(int argc, char** argv) {
  if (argc == 5 && std::string_view(argv[1]) == kClientStepFlag) {
    return run_client_step(argv[2], argv[3], argv[4]);
  }
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
