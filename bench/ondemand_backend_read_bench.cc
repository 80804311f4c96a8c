// A 64 MiB cloud-only file opened in the sync folder: read through the
// shell driver, the provider, the on-demand backend and its read engine
// from a standalone test server, against plain ReadRange calls of the same
// bytes in 64 KiB ranges on one read session of the same server, in the
// same run. Each round reads another generated file (a cloud-only file
// cannot be freed again), the two sides alternate and the best of each
// counts, to damp the noise of a shared machine. Goals:
// backend_vs_read_range >= 0.7 (throughput), and first_byte_vs_round_trip
// <= 2 (the time to a file's first byte over one 64 KiB ReadRange call:
// the median of the baseline's calls). Also shown: first_byte_vs_plain, the
// first byte against the baseline's own (its session opened and its first
// range read), which is what any reader of a session pays at the least.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "app/src/ondemand/provider_start.h"
#include "app/src/state/app_state.h"
#include "base/rt/task_pool.h"
#include "generated_drive_bench_support.h"
#include "ondemand_bench_support.h"
#include "sync-client-windows-cfapi/platform/sim/sim_platform.h"
#include "sync-client-windows-cfapi/platform/sim/sim_shell.h"
#include "testing/temp_dir.h"

namespace {

using namespace quenzil;
using Clock = std::chrono::steady_clock;

constexpr uint64_t kFileBytes = 64ull * 1024 * 1024;
constexpr uint64_t kRange = 64 * 1024;
constexpr int kRounds = 3;
constexpr auto kBound = std::chrono::seconds(120);

using bench::check;
using bench::check_shell;
using bench::seconds_since;

struct BackendTimes {
  double whole = 0;
  double first_byte = 0;
};

// Ours: the first byte of the file, then all of it, through the shell.
BackendTimes read_through_backend(cfapi::platform::SimShell& shell, cfapi::platform::SimPlatform& sim,
                                  const app::AppState& state, const std::string& path) {
  BackendTimes times;
  const auto start = Clock::now();
  const auto first = shell.read(path, 0, 1);
  times.first_byte = seconds_since(start);
  check_shell(first, "read the first byte");
  // Then the whole file as a program reads it: in 64 KiB pieces, each read
  // waiting only for its own bytes while the provider streams on.
  uint64_t bytes = 0;
  for (uint64_t offset = 0; offset < kFileBytes; offset += kRange) {
    const auto piece = shell.read(path, offset, kRange);
    check_shell(piece, "read the file");
    bytes += piece->size();
  }
  times.whole = seconds_since(start);
  check(bytes == kFileBytes, nullptr, "the bytes read through the backend");
  check(sim.settle(kBound), nullptr, "settle after the read");
  state.cfapi_provider_slot->with_provider([](const cfapi::CfApiProvider& provider) {
    check(provider.wait_idle(kBound), nullptr, "the provider's tasks after the read");
  });
  return times;
}

void BM_ReadCloudOnlyFileFromTheServer(benchmark::State& state) {
  for (auto _ : state) {
    state.PauseTiming();
    const bench::GeneratedDrive drive(1, kRounds, kFileBytes);
    const app::AppState& app_state = drive.state();
    const std::vector<protocol::SyncItem>& files = drive.files();
    const std::vector<std::string>& paths = drive.paths();

    testkit::TempDir dir;
    cfapi::platform::SimOptions options;
    options.outside_dir = dir.path() / "outside";
    options.answer_timeout = kBound;
    cfapi::platform::SimPlatform sim(options);
    rt::TaskPool pool("provider", 4);
    rt::TaskPool read_pool("provider-read", 4);
    const auto root = dir.path() / "root";
    drive.start_on_demand(root, cfapi::ProviderRuntime{sim, pool, read_pool});
    cfapi::platform::SimShell shell(sim, root);
    // The folders down to the files, listed as the file manager would.
    const std::string folder = paths[0].substr(0, paths[0].rfind('/'));
    for (size_t slash = 0; slash != std::string::npos; slash = folder.find('/', slash + 1)) {
      check_shell(shell.list(folder.substr(0, slash)), "list a folder");
    }
    check_shell(shell.list(folder), "list the files' folder");
    auto bare = engine::SyncEngine::connect(drive.config(), base::system_clock(), base::posix_file_system());
    check(bare.has_value(), bare ? nullptr : &bare.error(), "connect the baseline's engine");
    state.ResumeTiming();

    double best_ranges_whole = 1e9;
    double best_plain_first_byte = 1e9;
    std::vector<double> round_trips;
    BackendTimes best_ours{.whole = 1e9, .first_byte = 1e9};
    for (int round = 0; round < kRounds; ++round) {
      const bench::ReadRangeTimes ranges = bench::read_ranges(*bare, files[round], kFileBytes, kRange);
      best_ranges_whole = std::min(best_ranges_whole, ranges.whole);
      best_plain_first_byte = std::min(best_plain_first_byte, ranges.first_byte);
      round_trips.insert(round_trips.end(), ranges.round_trips.begin(), ranges.round_trips.end());
      const BackendTimes ours = read_through_backend(shell, sim, app_state, paths[round]);
      best_ours.whole = std::min(best_ours.whole, ours.whole);
      best_ours.first_byte = std::min(best_ours.first_byte, ours.first_byte);
    }
    app::stop_cfapi_provider(app_state);
    check(sim.settle(kBound) && sim.oracle_failures().empty(), nullptr, "the simulator's oracles");

    constexpr double kMiB = 1024.0 * 1024.0;
    state.SetIterationTime(best_ours.whole);
    state.counters["backend_MiB_per_s"] = kFileBytes / kMiB / best_ours.whole;
    const double round_trip = bench::median(round_trips);
    state.counters["read_range_MiB_per_s"] = kFileBytes / kMiB / best_ranges_whole;
    state.counters["backend_vs_read_range"] = best_ranges_whole / best_ours.whole;
    state.counters["first_byte_ms"] = best_ours.first_byte * 1000;
    state.counters["round_trip_ms"] = round_trip * 1000;
    state.counters["quickest_round_trip_ms"] = *std::min_element(round_trips.begin(), round_trips.end()) * 1000;
    state.counters["first_byte_vs_round_trip"] = best_ours.first_byte / round_trip;
    state.counters["plain_first_byte_ms"] = best_plain_first_byte * 1000;
    state.counters["first_byte_vs_plain"] = best_ours.first_byte / best_plain_first_byte;
  }
}

BENCHMARK(BM_ReadCloudOnlyFileFromTheServer)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
