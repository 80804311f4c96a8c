// Seeding the test server's drive at scale: a generated drive of about
// 100,000 and of about 1,000,000 items (the standalone server's --generate),
// and a JSON seed of about 100,000 items (its --seed), in the same run. The
// goals: 1,000,000 items in under a minute (seconds_1m < 60), and a time per
// item that grows no faster than the logarithm of the drive's size
// (per_item_1m_vs_100k close to 1, where a scan per item would give 10).
#include <benchmark/benchmark.h>

#include <chrono>
#include <string>

#include "base/clock.h"
#include "engine_bench_support.h"
#include "testing/drive_model.h"
#include "testing/generated_drive.h"
#include "testing/seed_file.h"

namespace {

using namespace quenzil;
using bench::check;
using Clock = std::chrono::steady_clock;

// Seconds that `seed` takes to fill an empty drive.
template <typename Seed>
double time_seed(const char* what, Seed&& seed) {
  base::ManualClock clock(0);
  testkit::DriveModel model(clock);
  const auto start = Clock::now();
  base::Status seeded = seed(model);
  const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  check(seeded.has_value(), seeded ? nullptr : &seeded.error(), what);
  return seconds;
}

double time_generate(const testkit::GeneratedDrive& shape) {
  return time_seed("generate", [&](testkit::DriveModel& model) {
    return testkit::generate_drive(model, shape);
  });
}

// The same tree as `shape` (empty files), as a JSON seed.
std::string seed_text(const testkit::GeneratedDrive& shape) {
  std::string folders, files;
  for (uint64_t f = 1; f <= shape.folders; ++f) {
    const std::string folder = "S/d" + std::to_string(f);
    folders += (folders.empty() ? "" : ",") + std::string(R"({"path":")") + folder + "\"}";
    for (uint64_t n = 1; n <= shape.files_per_folder; ++n) {
      files += (files.empty() ? "" : ",") + std::string(R"({"path":")") + folder + "/f" +
               std::to_string(n) + "\"}";
    }
  }
  return R"({"spaces":[{"name":"S"}],"folders":[)" + folders + "],\"files\":[" + files + "]}";
}

void BM_SeedDrive(benchmark::State& state) {
  const testkit::GeneratedDrive small{.folders = 1000, .files_per_folder = 99};
  const testkit::GeneratedDrive large{.folders = 10'000, .files_per_folder = 99};
  const std::string json = seed_text(small);
  for (auto _ : state) {
    const double small_seconds = time_generate(small);
    const double large_seconds = time_generate(large);

    const double json_seconds = time_seed(
        "load seed", [&](testkit::DriveModel& model) { return testkit::load_seed(model, json); });

    const double small_items = static_cast<double>(small.item_count());
    const double large_items = static_cast<double>(large.item_count());
    state.SetIterationTime(large_seconds);
    state.counters["seconds_100k"] = small_seconds;
    state.counters["seconds_1m"] = large_seconds;
    state.counters["items_per_s_1m"] = large_items / large_seconds;
    state.counters["per_item_1m_vs_100k"] =
        (large_seconds / large_items) / (small_seconds / small_items);
    state.counters["json_seconds_100k"] = json_seconds;
  }
}

BENCHMARK(BM_SeedDrive)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);

}  // namespace

BENCHMARK_MAIN();
