// The pull step at scale: 10,000 change events applied onto 100,000 stored
// items through pull_changes, each event acknowledged and persisted, against
// the same number of AcknowledgeCursor calls alone, measured in the same run
// against the same in-process test server. The goal is a pull at least half
// as fast as the acknowledgements alone (pull_vs_ack_only >= 0.5).
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <memory>
#include <string>

#include "base/error.h"
#include "engine_bench_support.h"
#include "sync-client/src/engine/pull.h"
#include "sync-client/src/engine/sync_engine.h"
#include "sync-client/src/protocol/sync_messages.h"
#include "sync-client/src/store/local_sync_state.h"
#include "sync-client/src/store/snapshot_save.h"
#include "sync-client/src/store/sync_store.h"
#include "testing/sync_test_server.h"
#include "testing/temp_dir.h"

namespace {

using namespace quenzil;
using Clock = std::chrono::steady_clock;

constexpr int kStoredItems = 100'000;
constexpr int kEvents = 10'000;

using bench::check;
using bench::config_for;

// A database holding kStoredItems items, as a long-synced client has.
void seed_store(const std::filesystem::path& db) {
  store::LocalSyncState state;
  for (int i = 0; i < kStoredItems; ++i) {
    store::LocalItemState item;
    item.item_id = "stored-" + std::to_string(i);
    item.path = "Archive/folder-" + std::to_string(i / 1000) + "/file-" + std::to_string(i);
    item.revision_id = "rev-1";
    item.size_bytes = 1000 + static_cast<uint64_t>(i);
    state.items.emplace(item.item_id, item);
  }
  auto store = store::open_store(db, base::posix_file_system());
  check(store.has_value(), store ? nullptr : &store.error(), "open store");
  auto saved = store::save_snapshot(*store, state);
  check(saved.has_value(), saved ? nullptr : &saved.error(), "seed store");
}

void BM_PullOntoStoredItems(benchmark::State& state) {
  for (auto _ : state) {
    state.PauseTiming();
    auto server = testkit::SyncTestServer::start({});
    check(server.has_value(), server ? nullptr : &server.error(), "start server");
    auto& drive = (*server)->model();
    auto space = drive.add_space("Team");
    check(space.has_value(), nullptr, "add space");
    for (int i = 1; i < kEvents; ++i) {  // the space itself is the first event
      check(drive.put_file(space->item_id, "f" + std::to_string(i), "x").has_value(), nullptr,
            "put file");
    }
    quenzil::testkit::TempDir dir;
    seed_store(dir.file("sync_state.db"));
    auto main = engine::SyncEngine::connect_with_store(config_for(**server),
                                                       dir.file("sync_state.db"), std::nullopt,
                                                       base::system_clock(), base::posix_file_system());
    check(main.has_value(), main ? nullptr : &main.error(), "connect main engine");
    auto bare = engine::SyncEngine::connect(config_for(**server), base::system_clock(), base::posix_file_system());
    check(bare.has_value(), bare ? nullptr : &bare.error(), "connect bare engine");
    state.ResumeTiming();

    const double ack_seconds = bench::time_acknowledgements(*bare, kEvents);

    const auto pull_start = Clock::now();
    auto pulled = engine::pull_changes(*main);
    const double pull_seconds = std::chrono::duration<double>(Clock::now() - pull_start).count();
    check(pulled.has_value(), pulled ? nullptr : &pulled.error(), "pull");
    check(main->state().items.size() == kStoredItems + kEvents, nullptr, "item count");

    state.SetIterationTime(pull_seconds);
    state.counters["events_per_s"] = kEvents / pull_seconds;
    state.counters["ack_only_calls_per_s"] = kEvents / ack_seconds;
    state.counters["pull_vs_ack_only"] = ack_seconds / pull_seconds;
  }
}

BENCHMARK(BM_PullOntoStoredItems)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
