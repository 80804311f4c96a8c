// Reading and writing a state file of 100,000 items with the client's strict
// reader and ordered writer, against nlohmann's DOM parse and dump of the
// same bytes in the same run; prints each ours/nlohmann time ratio.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <string>

#include <nlohmann/json.hpp>

#include "sync-client/src/store/local_sync_state_json.h"

namespace {

using quenzil::store::LocalItemState;
using quenzil::store::LocalSyncState;

// Built once on first call, since the function-local static is initialized a single time; every
// benchmark reads this same 100,000-item state. The modulo patterns vary the fields across items:
// every 50th item is deleted, every third is read-only, and hydration_status cycles through the
// enum values 0 to 8.
const LocalSyncState& sample_state() {
  static const LocalSyncState state = [] {
    LocalSyncState s;
    s.cursor = "cursor-000123456789";
    s.selected_space_ids = {"space-1", "space-2"};
    for (int i = 0; i < 100'000; ++i) {
      char id[32];
      // The %08d gives fixed-width ids such as item-00000042 for i = 42; the largest,
      // item-00099999, is 13 characters, well inside the 32-byte buffer.
      std::snprintf(id, sizeof id, "item-%08d", i);
      LocalItemState item;
      item.item_id = id;
      // Spreads the items over 97 folder names, so paths repeat their prefixes but no two paths
      // are equal.
      item.path = "Documents/Projects/folder-" + std::to_string(i % 97) + "/file-" + std::to_string(i) + ".txt";
      item.revision_id = "rev-" + std::to_string(i * 7919);
      item.deleted = i % 50 == 0;
      item.read_only = i % 3 == 0;
      item.hydration_status = static_cast<quenzil::store::HydrationStatus>(i % 9);
      item.local_size_bytes = static_cast<uint64_t>(i) * 1013;
      item.size_bytes = static_cast<uint64_t>(i) * 1021;
      item.last_accessed_at_ms = 1'700'000'000'000ull + static_cast<uint64_t>(i);
      item.updated_at_ms = 1'690'000'000'000ll + i;
      s.items.emplace(item.item_id, std::move(item));
    }
    return s;
  }();
  return state;
}

// Produced by the client's own writer and cached, so both readers parse exactly the same bytes and
// serialization is never inside a timed loop.
const std::string& sample_text() {
  static const std::string text = quenzil::store::local_sync_state_to_json(sample_state());
  return text;
}

void BM_ReadStateFile(benchmark::State& bench) {
  const std::string& text = sample_text();
  for (auto _ : bench) {
    // A failed read marks the run as an error carrying the reader's message.
    auto state = quenzil::store::local_sync_state_from_json(text);
    if (!state) bench.SkipWithError(state.error().message().c_str());
    // Keeps the parsed result from being optimized away, which would otherwise leave nothing to
    // time.
    benchmark::DoNotOptimize(state);
  }
  // Bytes processed are iterations times the text size, so the report gives a bytes-per-second
  // figure comparable across all four benchmarks.
  bench.SetBytesProcessed(static_cast<int64_t>(bench.iterations() * text.size()));
}

void BM_NlohmannParse(benchmark::State& bench) {
  const std::string& text = sample_text();
  for (auto _ : bench) {
    auto value = nlohmann::json::parse(text);
    benchmark::DoNotOptimize(value);
  }
  bench.SetBytesProcessed(static_cast<int64_t>(bench.iterations() * text.size()));
}

void BM_WriteStateFile(benchmark::State& bench) {
  const LocalSyncState& state = sample_state();
  for (auto _ : bench) {
    std::string text = quenzil::store::local_sync_state_to_json(state);
    benchmark::DoNotOptimize(text);
  }
  // Counts the size of the cached text, which is what each write produces.
  bench.SetBytesProcessed(static_cast<int64_t>(bench.iterations() * sample_text().size()));
}

void BM_NlohmannDump(benchmark::State& bench) {
  // The DOM is built before the loop, so only dump(2) is timed, with its two-space indentation.
  const nlohmann::json value = nlohmann::json::parse(sample_text());
  for (auto _ : bench) {
    std::string text = value.dump(2);
    benchmark::DoNotOptimize(text);
  }
  bench.SetBytesProcessed(static_cast<int64_t>(bench.iterations() * sample_text().size()));
}

BENCHMARK(BM_ReadStateFile)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_NlohmannParse)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_WriteStateFile)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_NlohmannDump)->Unit(benchmark::kMillisecond);

// Prints the usual table, then ours/baseline time ratios (below 1: ours faster).
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    // Keeps each run's real time in the benchmark's own unit (milliseconds here), keyed by name.
    // Both sides of a ratio share that unit, so it cancels.
    for (const Run& run : runs) times_[run.benchmark_name()] = run.GetAdjustedRealTime();
    ConsoleReporter::ReportRuns(runs);
  }
  void Finalize() override {
    // Ratios come after the table, when every run has been recorded.
    ConsoleReporter::Finalize();
    print_ratio("read  (ours / nlohmann::json::parse)", "BM_ReadStateFile", "BM_NlohmannParse");
    print_ratio("write (ours / nlohmann::json::dump(2))", "BM_WriteStateFile", "BM_NlohmannDump");
  }

 private:
  void print_ratio(const char* label, const std::string& ours, const std::string& baseline) {
    // A side that did not run, for instance one excluded by a filter, suppresses its ratio.
    // Otherwise 40 ms over 80 ms prints 0.50.
    if (!times_.count(ours) || !times_.count(baseline)) return;
    std::printf("%s: %.2f\n", label, times_[ours] / times_[baseline]);
  }
  std::map<std::string, double> times_;
};

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  // Builds the sample before any run and reports its item count and byte size.
  std::printf("state file: %zu items, %zu bytes\n", sample_state().items.size(), sample_text().size());
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  return 0;
}
