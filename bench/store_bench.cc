// The state store with 100,000 items: persisting a change of one item (the
// engine saves after every change) against writing every row of the same
// state, both with each statement committing on its own and in one
// transaction; and loading the whole state. Prints the ratios at the end.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <string>

#include <fmt/format.h>

#include "sync-client/src/store/snapshot_diff.h"
#include "sync-client/src/store/snapshot_load.h"
#include "sync-client/src/store/snapshot_save.h"
#include "sync-client/src/store/snapshot_write.h"
#include "sync-client/src/store/sync_store.h"
#include "summary_reporter.h"
#include "testing/temp_dir.h"

namespace {

using namespace quenzil;

constexpr int kItems = 100'000;

store::LocalSyncState make_state() {
  store::LocalSyncState state;
  state.cursor = "cursor-000001";
  state.selected_space_ids = {"space-1", "space-2"};
  for (int i = 0; i < kItems; ++i) {
    store::LocalItemState item;
    // The multiply wraps in 32 bits and scatters the hex prefix, so the map's order differs from
    // creation order. For example, i = 1 gives item-9e3779b1-000001. The decimal suffix keeps ids
    // unique even if two prefixes collide.
    item.item_id = fmt::format("item-{:08x}-{:06}", static_cast<uint32_t>(i * 2654435761u), i);
    item.path = fmt::format("folder-{:03}/sub-{:02}/document-{:06}.txt", i % 997, i % 31, i);
    item.revision_id = fmt::format("rev-{:06}-0", i);
    item.hydration_status = static_cast<store::HydrationStatus>(i % 9);
    item.local_size_bytes = static_cast<uint64_t>(i) * 37;
    item.size_bytes = static_cast<uint64_t>(i) * 41;
    item.last_accessed_at_ms = 1'700'000'000'000 + static_cast<uint64_t>(i);
    item.updated_at_ms = 1'690'000'000'000 + i;
    std::string key = item.item_id;
    state.items.emplace(std::move(key), std::move(item));
  }
  return state;
}

// Member order matters: dir comes before store, so the directory exists when open() runs, and
// state comes before next, which starts at state.items.begin().
struct Fixture {
  testkit::TempDir dir;
  store::SyncStore store = open();
  store::LocalSyncState state = make_state();
  // Points into state.items. It must be reset whenever state is replaced, or it refers to a map
  // that no longer exists.
  store::ItemMap::iterator next = state.items.begin();
  uint64_t serial = 0;

  // Aborts on failure, since a default member initializer has no way to return an error.
  store::SyncStore open() {
    auto opened = store::open_store(dir.file("sync_state.db"), base::posix_file_system());
    if (!opened) {
      std::fprintf(stderr, "%s\n", format_error_chain(opened.error()).c_str());
      std::abort();
    }
    return std::move(*opened);
  }

  // Every row written, each statement committing by itself: a save that
  // neither remembers the tables nor groups its writes.
  base::Status write_every_row_autocommit() {
    auto session = store.lock();
    std::optional<store::SnapshotImage>& image = session.image();
    // Plans a write of every row regardless of what the image says the tables already hold.
    // apply_plan then records the write in the image.
    const store::SnapshotPlan plan = store::plan_full_rewrite(*image, state);
    QZ_TRY_VOID(store::write_snapshot_plan(session.db(), plan, *image, state));
    store::apply_plan(*image, plan, state);
    return {};
  }

  // Changes one item, a different one each time, as a recorded server
  // change would.
  void change_one_item() {
    // Advances before changing, wrapping at the end. With three items, successive calls touch the
    // second, third, first, second item, and so on.
    if (++next == state.items.end()) next = state.items.begin();
    next->second.revision_id = fmt::format("rev-{}", ++serial);
  }
};

void check(const base::Status& status, benchmark::State& bench) {
  // Marks the run as failed with the full error chain; the loop itself continues.
  if (!status) bench.SkipWithError(format_error_chain(status.error()).c_str());
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  Fixture fixture;
  // The engine works on the state as the load gives it.
  auto saved = store::save_snapshot(fixture.store, fixture.state);
  // If the save failed, loaded carries the save's error, so the single check below covers both
  // steps.
  auto loaded = saved ? store::load_snapshot(fixture.store)
                      : base::Result<store::LoadedSnapshot>(std::unexpected(saved.error()));
  if (!loaded) {
    std::fprintf(stderr, "%s\n", format_error_chain(loaded.error()).c_str());
    return 1;
  }
  // Replaces the state with what the load returned. next is then reset because the old iterator
  // belonged to the replaced map.
  fixture.state = std::move(loaded->state);
  fixture.next = fixture.state.items.begin();

  // All lambdas share fixture by reference and run in registration order, so each benchmark starts
  // from the store and state the previous one left.
  benchmark::RegisterBenchmark("persist_one_item_change", [&](benchmark::State& bench) {
    for (auto _ : bench) {
      fixture.change_one_item();
      check(store::save_snapshot(fixture.store, fixture.state), bench);
    }
  })->Unit(benchmark::kMillisecond)->UseRealTime();
  // Saves a state that matches what was last saved, timing the cost of a save that has nothing new
  // to write.
  benchmark::RegisterBenchmark("persist_unchanged", [&](benchmark::State& bench) {
    for (auto _ : bench) check(store::save_snapshot(fixture.store, fixture.state), bench);
  })->Unit(benchmark::kMillisecond)->UseRealTime();
  // MinTime(2.0) gives these slower every-row writes at least two seconds of iterations.
  benchmark::RegisterBenchmark("full_rewrite_one_item_change", [&](benchmark::State& bench) {
    for (auto _ : bench) {
      fixture.change_one_item();
      check(store::rewrite_snapshot(fixture.store, fixture.state), bench);
    }
  })->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);
  benchmark::RegisterBenchmark("every_row_autocommit_one_item_change", [&](benchmark::State& bench) {
    for (auto _ : bench) {
      fixture.change_one_item();
      check(fixture.write_every_row_autocommit(), bench);
    }
  })->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);
  benchmark::RegisterBenchmark("load_snapshot", [&](benchmark::State& bench) {
    for (auto _ : bench) {
      auto loaded = store::load_snapshot(fixture.store);
      // Also checks the item count, so a load that silently drops rows does not pass as a fast
      // one.
      if (!loaded || loaded->state.items.size() != kItems) bench.SkipWithError("load failed");
      benchmark::DoNotOptimize(loaded);
    }
  })->Unit(benchmark::kMillisecond)->UseRealTime();

  bench::SummaryReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  const double one = reporter.seconds("persist_one_item_change");
  const double full = reporter.seconds("full_rewrite_one_item_change");
  const double autocommit = reporter.seconds("every_row_autocommit_one_item_change");
  const double load = reporter.seconds("load_snapshot");
  // Seconds are scaled to milliseconds. For example, persist at 0.002 s and full rewrite at 0.3 s
  // print 2.000 ms and 150x.
  std::printf("\n%d items, one item changed: persist %.3f ms\n", kItems, one * 1e3);
  // Each ratio prints only when both times are positive, so it never divides by zero.
  if (one > 0 && autocommit > 0) {
    std::printf("  every row, statements committing alone: %.1f ms, %.0fx the persist's time\n",
                autocommit * 1e3, autocommit / one);
  }
  if (one > 0 && full > 0) {
    std::printf("  every row in one transaction: %.1f ms, %.0fx the persist's time (goal: 100x)\n",
                full * 1e3, full / one);
  }
  if (load > 0) {
    std::printf("%d items: load %.0f ms (goal under 500 ms)\n", kItems, load * 1e3);
  }
  benchmark::Shutdown();
  return 0;
}
