// A 64 MiB cloud-only file read through the shell driver, served by the
// provider (the fetch callback, a pool task, the backend's reads of 64 KiB
// with a progress report after each piece) from a backend that holds the
// bytes in memory, against the platform layer's raw transfer of the same
// bytes in 64 KiB pieces straight from its callback (the scripted provider
// of the platform's own tests), on the same simulator in the same run. The
// rounds alternate and the best of each side counts, to damp the noise of a
// shared machine. The goal is provider_vs_raw_transfer >= 0.8 (the raw
// transfer's time over ours).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <string>

#include "base/rt/task_pool.h"
#include "engine_bench_support.h"
#include "ondemand_bench_support.h"
#include "sync-client-windows-cfapi/platform/sim/sim_platform.h"
#include "sync-client-windows-cfapi/platform/sim/sim_shell.h"
#include "sync-client-windows-cfapi/src/provider.h"
#include "testing/cfapi/scripted_backend.h"
#include "testing/cfapi_platform/scripted_provider.h"
#include "testing/temp_dir.h"

namespace {

using namespace quenzil;
using Clock = std::chrono::steady_clock;

constexpr size_t kContentBytes = 64ull * 1024 * 1024;
constexpr int kRounds = 3;
constexpr auto kBound = std::chrono::seconds(60);

using bench::check;
using bench::check_shell;

// Reads the whole file, then drops its content again for the next round.
double read_seconds(cfapi::platform::SimShell& shell, const std::string& expected) {
  const auto started = Clock::now();
  const auto bytes = shell.read("big.bin", 0, kContentBytes);
  const double seconds = std::chrono::duration<double>(Clock::now() - started).count();
  check_shell(bytes, "read");
  check(*bytes == expected, nullptr, "the bytes read");
  return seconds;
}

void BM_ReadCloudOnlyFile(benchmark::State& state) {
  for (auto _ : state) {
    state.PauseTiming();
    testkit::TempDir dir;
    cfapi::platform::SimOptions options;
    options.outside_dir = dir.path() / "outside";
    cfapi::platform::SimPlatform sim(options);
    std::string content(kContentBytes, '\0');
    for (size_t i = 0; i < content.size(); ++i) content[i] = static_cast<char>(i * 131);

    // The baseline: the platform's scripted provider answering from memory.
    const auto raw_root = dir.path() / "raw";
    std::filesystem::create_directories(raw_root);
    testkit::ScriptedProvider raw(sim, raw_root);
    raw.put_file("big.bin", content, "r1");
    check(raw.register_root().has_value(), nullptr, "register the raw root");
    check(raw.connect().has_value(), nullptr, "connect the raw provider");
    cfapi::platform::SimShell raw_shell(sim, raw_root);
    check_shell(raw_shell.list(""), "list the raw root");

    // Ours: the provider with a backend serving the same bytes.
    const auto root = dir.path() / "provider";
    std::filesystem::create_directories(root);
    auto backend = std::make_shared<testkit::ScriptedBackend>();
    backend->put_file("/big.bin", content, "r1");
    rt::TaskPool pool("provider", 4);
    rt::TaskPool read_pool("provider-read", 4);
    cfapi::ProviderConfig config;
    config.sync_root = root.string();
    config.display_name = "Quenzil";
    config.provider_name = "Quenzil";
    config.provider_version = "bench";
    config.sync_root_identity = "bench";
    auto provider = cfapi::start(cfapi::ProviderRuntime{sim, pool, read_pool}, config, backend);
    check(provider.has_value(), provider ? nullptr : &provider.error(), "start the provider");
    cfapi::platform::SimShell shell(sim, root);
    check_shell(shell.list(""), "list the provider's root");
    state.ResumeTiming();

    double best_raw = 1e9;
    double best_ours = 1e9;
    for (int round = 0; round < kRounds; ++round) {
      best_raw = std::min(best_raw, read_seconds(raw_shell, content));
      check(sim.settle(kBound), nullptr, "settle after the raw read");
      check_shell(raw_shell.free_up_space("big.bin"), "free the raw file");

      best_ours = std::min(best_ours, read_seconds(shell, content));
      check(sim.settle(kBound) && provider->wait_idle(kBound), nullptr, "settle after the provider's read");
      check_shell(shell.free_up_space("big.bin"), "free the provider's file");
      check(provider->wait_idle(kBound), nullptr, "settle after freeing");
    }
    check(sim.oracle_failures().empty(), nullptr, "the simulator's oracles");

    state.SetIterationTime(best_ours);
    state.counters["provider_MiB_per_s"] = (kContentBytes / 1048576.0) / best_ours;
    state.counters["raw_transfer_MiB_per_s"] = (kContentBytes / 1048576.0) / best_raw;
    state.counters["provider_vs_raw_transfer"] = best_raw / best_ours;
  }
}

BENCHMARK(BM_ReadCloudOnlyFile)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
