// A signed-in client in mirror mode watching a synced folder of 100,000
// files in 1,000 folders, with nothing changing: the process's CPU time over
// 60 s once its first cycle has ended (the watcher on every folder, a cycle
// every 10 s: a pull and the walk that looks for files the sync state does
// not know). Goal: idle_cpu_s < 1. The server runs in a process of its own,
// so its work is not counted; `cycles` says how many cycles the minute
// held, and `cpu_ms_per_cycle` what each cost.
#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <thread>

#include "app/src/sync_files/data_files.h"
#include "app/src/sync_files/sync_manifest.h"
#include "daemon_bench_support.h"
#include "testing/child_process.h"
#include "testing/temp_dir.h"

namespace {

using namespace quenzil;
using bench::check;
namespace fs = std::filesystem;

constexpr const char* kFolders = "1000";
constexpr const char* kFilesPerFolder = "100";
constexpr const char* kToken = "bench";
constexpr std::chrono::seconds kIdle{60};

double cpu_seconds() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  const auto seconds = [](const timeval& t) { return static_cast<double>(t.tv_sec) + t.tv_usec / 1e6; };
  return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

// Writes every file of the server's drive into `root` with the server's
// bytes (its path and a newline, repeated to the file's size), and the
// manifest entry of each into the data folder `data_dir`, as a finished
// first sync leaves them; gives the id of the space "Generated".
std::string write_synced_folder(const std::string& url, const fs::path& root, const fs::path& data_dir) {
  const engine::SyncEngine bare = bench::pulled_bare_engine(url, kToken);
  app::SyncManifest manifest;
  for (const auto& [id, item] : bare.state().items) {
    if (!item.path.ends_with(".txt")) continue;
    const fs::path file = root / item.path.view();
    fs::create_directories(file.parent_path());
    const std::string line = "/" + item.path + "\n";
    std::string content;
    while (content.size() < item.size_bytes) content += line;
    content.resize(item.size_bytes);
    std::ofstream(file) << content;
    manifest.record_content(item.path, item.revision_id, content);
  }
  fs::create_directories(data_dir);
  auto saved = app::save_manifest(base::posix_file_system(), manifest, data_dir);
  check(saved.has_value(), saved ? nullptr : &saved.error(), "save the manifest");
  return bench::item_id_at(bare, bench::kGeneratedSpace);
}

void BM_IdleMirrorClient(benchmark::State& state) {
  for (auto _ : state) {
    testkit::ChildProcess server(QUENZIL_TEST_SERVER_PATH,
                                 {"--token", kToken, "--generate", kFolders, kFilesPerFolder});
    const std::optional<std::string> url = server.first_line(std::chrono::minutes(5));
    check(url.has_value(), nullptr, "start the test server");
    testkit::TempDir dir;
    const fs::path root = dir.file("root");
    const std::string space_id = write_synced_folder(*url, root, dir.file("data"));

    bench::MirrorDaemon daemon(*url, kToken, space_id, root, dir.file("data"));
    daemon.await_cycles(1, std::chrono::minutes(10));
    auto& handle = daemon.handle();

    const double cpu_before = cpu_seconds();
    const size_t cycles_before = handle.status_reports();
    std::this_thread::sleep_for(kIdle);  // the measurement itself: a minute of nothing happening
    const double idle_cpu = cpu_seconds() - cpu_before;
    const size_t cycles = handle.status_reports() - cycles_before;

    daemon.stop();
    check(handle.last_state() == "idle", nullptr, "the folder stayed in sync");

    state.SetIterationTime(idle_cpu);
    state.counters["files"] = 100'000;
    state.counters["idle_cpu_s"] = idle_cpu;
    state.counters["cycles"] = static_cast<double>(cycles);
    state.counters["cpu_ms_per_cycle"] = cycles ? idle_cpu * 1000 / static_cast<double>(cycles) : 0;
  }
}

BENCHMARK(BM_IdleMirrorClient)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
