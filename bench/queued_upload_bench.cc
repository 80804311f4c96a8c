// A large queued upload: a data folder that holds 10,001 pulled items queues
// a 30 MiB file (enqueue_file_upload) and sends it in one sync pass
// (sync_once) to a standalone quenzil-test-server. Each client step runs in a
// process of its own (this program, started again with --client-step), so
// the peak RSS it reports is that step's alone; an "idle" step that only
// opens the data folder gives the fixed part. The goals: each step's peak
// RSS above idle under twice the file's size (rss_above_idle_vs_file < 2;
// rss_vs_file shows the whole process against the file), and the database
// (with its write-ahead log) back under twice the size it had before the
// file was queued (db_after_vs_before < 2).
#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "sync-client/src/engine/pull.h"
#include "sync-client/src/engine/sync_engine.h"
#include "sync-client/src/engine/sync_pass.h"
#include "sync-client/src/engine/upload_queue.h"
#include "engine_bench_support.h"
#include "sync-client/src/store/retry_policy.h"
#include "testing/child_process.h"
#include "testing/temp_dir.h"

namespace {

using namespace quenzil;
using bench::check;
using bench::run_own_step;

constexpr const char* kToken = "bench";
constexpr const char* kClientStepFlag = "--client-step";
constexpr uint64_t kFileBytes = 30ull << 20;
constexpr std::chrono::minutes kStepTimeout{10};

double peak_rss_bytes() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return static_cast<double>(usage.ru_maxrss) * 1024;  // Linux counts KiB
}

// The database and its companion files, in bytes.
double database_bytes(const std::filesystem::path& data_dir) {
  double total = 0;
  for (const char* name : {"sync_state.db", "sync_state.db-wal"}) {
    std::error_code error;
    const auto size = std::filesystem::file_size(data_dir / name, error);
    if (!error) total += static_cast<double>(size);
  }
  return total;
}

// In the child: opens the data folder and runs `step` ("idle": nothing,
// "pull", "enqueue" of `file`, "sync"), then prints its peak RSS.
int run_client_step(std::string_view step, const std::string& url,
                    const std::filesystem::path& data_dir, const std::filesystem::path& file) {
  auto engine = engine::SyncEngine::connect_with_store(bench::config_for(url, kToken),
                                                       data_dir / "sync_state.db", std::nullopt,
                                                       base::system_clock(), base::posix_file_system());
  check(engine.has_value(), engine ? nullptr : &engine.error(), "connect engine");
  if (step == "pull") {
    auto pulled = engine::pull_changes(*engine);
    check(pulled.has_value(), pulled ? nullptr : &pulled.error(), "pull");
  } else if (step == "enqueue") {
    // Into the space's top folder: the one item whose path has no "/".
    std::string parent;
    for (const auto& [id, item] : engine->state().items) {
      if (item.path.find('/') == std::string::npos) parent = id;
    }
    check(!parent.empty(), nullptr, "find the space");
    auto queued = engine::enqueue_file_upload(
        *engine, store::UploadRequest{std::nullopt, parent, "big.bin", std::nullopt, ""}, file);
    check(queued.has_value(), queued ? nullptr : &queued.error(), "enqueue");
  } else if (step == "sync") {
    auto report = engine::sync_once(*engine, store::RetryPolicy{});
    check(report.has_value(), report ? nullptr : &report.error(), "sync");
    check(report->applied_count == 1 && engine->state().pending_mutations.empty(), nullptr,
          "the upload was not sent");
  }
  std::printf("%.0f\n", peak_rss_bytes());
  return 0;
}

double client_step(const char* step, const std::string& url, const std::filesystem::path& data_dir,
                   const std::filesystem::path& file) {
  const std::string out =
      run_own_step({kClientStepFlag, step, url, data_dir.string(), file.string()}, kStepTimeout, step);
  double rss = 0;
  std::istringstream(out) >> rss;
  return rss;
}

void BM_QueuedUploadOf30MiB(benchmark::State& state) {
  for (auto _ : state) {
    testkit::ChildProcess server(QUENZIL_TEST_SERVER_PATH,
                                 {"--token", kToken, "--generate", "100", "99"});
    const std::optional<std::string> url = server.first_line(std::chrono::minutes(2));
    check(url.has_value(), nullptr, "start the test server");
    testkit::TempDir dir;
    const std::filesystem::path data_dir = dir.file("data");
    const std::filesystem::path file = dir.file("big.bin");
    {
      std::vector<char> content(kFileBytes);
      for (size_t i = 0; i < content.size(); ++i) content[i] = static_cast<char>((i * 2654435761u) >> 13);
      std::ofstream(file, std::ios::binary).write(content.data(), static_cast<std::streamsize>(content.size()));
    }

    client_step("pull", *url, data_dir, file);
    const double db_before = database_bytes(data_dir);
    const double idle = client_step("idle", *url, data_dir, file);
    const auto start = std::chrono::steady_clock::now();
    const double enqueue = client_step("enqueue", *url, data_dir, file);
    const double db_queued = database_bytes(data_dir);
    const double sync = client_step("sync", *url, data_dir, file);
    state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    const double db_after = database_bytes(data_dir);

    constexpr double kMiB = 1024.0 * 1024.0;
    const double file_bytes = static_cast<double>(kFileBytes);
    state.counters["idle_rss_MiB"] = idle / kMiB;
    state.counters["enqueue_rss_MiB"] = enqueue / kMiB;
    state.counters["sync_rss_MiB"] = sync / kMiB;
    state.counters["enqueue_rss_above_idle_vs_file"] = (enqueue - idle) / file_bytes;
    state.counters["sync_rss_above_idle_vs_file"] = (sync - idle) / file_bytes;
    // The whole process, its fixed part (some 10,000 items, the libraries) included.
    state.counters["enqueue_rss_vs_file"] = enqueue / file_bytes;
    state.counters["sync_rss_vs_file"] = sync / file_bytes;
    state.counters["db_before_MiB"] = db_before / kMiB;
    state.counters["db_queued_MiB"] = db_queued / kMiB;
    state.counters["db_after_MiB"] = db_after / kMiB;
    state.counters["db_after_vs_before"] = db_after / db_before;
  }
}

BENCHMARK(BM_QueuedUploadOf30MiB)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);

}  // namespace

int main(int argc, char** argv) {
  if (argc == 6 && std::string_view(argv[1]) == kClientStepFlag) {
    return run_client_step(argv[2], argv[3], argv[4], argv[5]);
  }
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
