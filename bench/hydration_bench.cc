// A 256 MiB mirror-mode hydration over loopback through hydrate_from_server
// (GetItem, the DownloadRevision stream hashed and written into a part file,
// the byte count and SHA-256 checked against the item, flushed to disk and
// renamed over the target, the status and the manifest saved), against a
// plain DownloadRevision stream of the generated stub reading the same
// bytes and hashing them, on the same in-process test server in the same
// run. The rounds alternate and the best of each side counts, to damp the
// noise of a shared machine. The goal is hydration_vs_plain_stream >= 0.8
// (the plain stream's time over ours).
#include <benchmark/benchmark.h>


#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>

#include "app/src/ondemand/hydration.h"
#include "app/src/ondemand/own_write_window.h"
#include "app/src/state/app_state.h"
#include "testing/app_state/test_app_state.h"
#include "base/clock.h"
#include "base/error.h"
#include "base/sha256.h"
#include "sync-client/src/engine/shared_engine.h"
#include "sync-client/src/engine/sync_engine.h"
#include "engine_bench_support.h"
#include "testing/sync_pb/generated_sync_pb.h"
#include "testing/sync_test_client.h"
#include "testing/sync_test_server.h"
#include "testing/temp_dir.h"

namespace {

using namespace quenzil;
using Clock = std::chrono::steady_clock;

constexpr size_t kContentBytes = 256ull * 1024 * 1024;
constexpr int kRounds = 3;

using bench::check;
using bench::config_for;

double plain_stream_seconds(testkit::SyncTestClient& client, const std::string& item_id,
                            const std::string& revision_id, const std::string& want_hash) {
  const auto started = Clock::now();
  auto context = client.context();
  sync_pb::v1::DownloadRevisionRequest request;
  request.set_item_id(item_id);
  request.set_revision_id(revision_id);
  auto reader = client.stub().DownloadRevision(context.get(), request);
  sync_pb::v1::DownloadRevisionChunk chunk;
  base::Sha256Hasher hash;
  uint64_t count = 0;
  while (reader->Read(&chunk)) {
    hash.update(chunk.chunk());
    count += chunk.chunk().size();
    if (chunk.eof()) break;
  }
  context->TryCancel();
  (void)reader->Finish();
  check(count == kContentBytes && hash.finish_hex() == want_hash, nullptr, "plain stream content");
  return std::chrono::duration<double>(Clock::now() - started).count();
}

// The manual clock stands still but for the write window after the rename,
// which this thread moves past, so the timing holds the transfer alone.
double hydration_seconds(const app::AppState& state, base::ManualClock& clock, const std::string& item_id) {
  std::atomic<bool> done = false;
  std::thread mover([&] {
    while (!done.load()) {
      if (clock.await_blocked(1, std::chrono::milliseconds(1))) clock.advance(app::kOwnWriteQuietMs);
    }
  });
  const auto started = Clock::now();
  auto hydrated = app::hydrate_from_server(state, item_id);
  const double seconds = std::chrono::duration<double>(Clock::now() - started).count();
  done = true;
  mover.join();
  check(hydrated.has_value(), hydrated ? nullptr : &hydrated.error(), "hydrate_from_server");
  check(hydrated->size_bytes == kContentBytes && !hydrated->already_local, nullptr, "hydrated size");
  return seconds;
}

void BM_MirrorHydration(benchmark::State& state) {
  for (auto _ : state) {
    state.PauseTiming();
    testkit::TempDir dir;
    auto server = testkit::SyncTestServer::start({});
    check(server.has_value(), server ? nullptr : &server.error(), "start server");
    auto space = (*server)->model().add_space("Team");
    check(space.has_value(), nullptr, "add space");
    std::string content(kContentBytes, '\0');
    for (size_t i = 0; i < content.size(); ++i) content[i] = static_cast<char>(i * 131);
    auto file = (*server)->model().put_file(space->item_id, "big.bin", std::move(content));
    check(file.has_value(), nullptr, "put file");
    testkit::SyncTestClient client((*server)->address(), *(*server)->token());

    base::ManualClock clock(1'700'000'000'000);
    auto engine = engine::SyncEngine::connect_with_store(config_for(**server), dir.file("sync_state.db"),
                                                         std::nullopt, clock, base::posix_file_system());
    check(engine.has_value(), engine ? nullptr : &engine.error(), "connect engine");
    app::AppState app = app::testkit::test_app_state(clock, dir.file("data"), base::posix_file_system());
    app.auth_config->set(app::AuthConfig{.server_url = (*server)->url(),
                                         .grpc_url = std::nullopt,
                                         .bearer_token = *(*server)->token(),
                                         .username = "bench",
                                         .user_email = {},
                                         .device_id = "bench",
                                         .device_name = "bench",
                                         .sync_root = dir.file("Quenzil"),
                                         .selected_space_ids = {},
                                         .telemetry_enabled = std::nullopt});
    app.sync_mode->set(app::SyncMode::kMirror);
    app.engine->set(engine::SharedEngine(std::move(*engine)));
    std::filesystem::create_directories(dir.file("Quenzil"));
    state.ResumeTiming();

    double best_plain = 1e9;
    double best_ours = 1e9;
    for (int round = 0; round < kRounds; ++round) {
      best_plain = std::min(best_plain, plain_stream_seconds(client, file->item_id, file->revision_id,
                                                             file->content_hash));
      // Each round downloads again: the copy of the last round is gone.
      std::filesystem::remove(dir.file("Quenzil") / "Team" / "big.bin");
      best_ours = std::min(best_ours, hydration_seconds(app, clock, file->item_id));
      (*server)->requests().clear();
    }

    state.SetIterationTime(best_ours);
    state.counters["hydration_MiB_per_s"] = (kContentBytes / 1048576.0) / best_ours;
    state.counters["plain_stream_MiB_per_s"] = (kContentBytes / 1048576.0) / best_plain;
    state.counters["hydration_vs_plain_stream"] = best_plain / best_ours;
  }
}

BENCHMARK(BM_MirrorHydration)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
