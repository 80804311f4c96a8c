// A 256 MiB file saved under the sync root and uploaded through the
// on-demand backend (GetItem, the hash read from disk, BeginUpload, the chunk
// stream read from disk piece by piece, CommitUpload), against a plain
// client-streaming UploadChunks call of the generated stub sending the same
// bytes, read from the same file in the same chunks, to the same server in
// the same run. The server is the standalone test server in its own process,
// so that this process's peak memory is the client's alone. Rounds alternate
// and the best of each side counts, to damp the noise of a shared machine.
// Goals: backend_vs_plain_stream >= 0.8 (the plain stream's time over ours),
// and peak_rss_growth_MiB < 16 across the backend's uploads.
#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "app/src/state_services/item_index_services.h"
#include "app/src/ondemand/cfapi_backend.h"
#include "app/src/ondemand/local_content.h"
#include "app/src/state/app_state.h"
#include "testing/app_state/test_app_state.h"
#include "base/error.h"
#include "sync-client/src/engine/shared_engine.h"
#include "sync-client/src/engine/spaces_and_tree.h"
#include "sync-client/src/engine/sync_engine.h"
#include "sync-client/src/protocol/sync_records.h"
#include "testing/child_process.h"
#include "testing/sync_pb/generated_sync_pb.h"
#include "testing/sync_test_client.h"
#include "testing/temp_dir.h"

namespace {

using namespace quenzil;
using Clock = std::chrono::steady_clock;

constexpr uint64_t kContentBytes = 256ull * 1024 * 1024;
constexpr int kRounds = 2;
constexpr const char* kToken = "bench-token";
constexpr const char* kSeed = R"({
  "spaces": [{"name": "Team", "id": "space-team"}],
  "folders": [{"path": "Team/Docs", "id": "docs"}],
  "files": [{"path": "Team/Docs/big.bin", "id": "big", "content": "seed"}]
})";

void check(bool ok, const base::Error* error, const char* what) {
  if (ok) return;
  std::fprintf(stderr, "%s: %s\n", what, error ? base::format_error_chain(*error).c_str() : "");
  std::abort();
}

uint64_t peak_rss_bytes() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return static_cast<uint64_t>(usage.ru_maxrss) * 1024;
}

// Content that differs per round, so the backend never finds it unchanged.
void write_content(const std::filesystem::path& path, int round) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  std::vector<char> piece(app::kContentPieceBytes);
  for (uint64_t offset = 0; offset < kContentBytes; offset += piece.size()) {
    for (size_t i = 0; i < piece.size(); ++i) piece[i] = static_cast<char>((offset + i) * 131 + round);
    out.write(piece.data(), static_cast<std::streamsize>(piece.size()));
  }
}

double plain_stream_seconds(testkit::SyncTestClient& client, const std::filesystem::path& path) {
  const auto started = Clock::now();
  sync_pb::v1::BeginUploadRequest begin;
  begin.set_parent_item_id("docs");
  begin.set_name("plain.bin");
  sync_pb::v1::BeginUploadResponse session;
  check(client.call(&testkit::SyncTestClient::Stub::BeginUpload, begin, &session).ok(), nullptr,
        "plain begin upload");
  std::ifstream in(path, std::ios::binary);
  std::vector<char> piece(app::kContentPieceBytes);
  auto context = client.context();
  sync_pb::v1::UploadChunkResponse response;
  auto writer = client.stub().UploadChunks(context.get(), &response);
  uint64_t offset = 0;
  while (in.read(piece.data(), static_cast<std::streamsize>(piece.size())) || in.gcount() > 0) {
    sync_pb::v1::UploadChunkRequest chunk;
    chunk.set_upload_session_id(session.upload_session_id());
    chunk.set_offset(offset);
    chunk.set_data(piece.data(), static_cast<size_t>(in.gcount()));
    check(writer->Write(chunk), nullptr, "plain stream write");
    offset += static_cast<uint64_t>(in.gcount());
  }
  writer->WritesDone();
  check(writer->Finish().ok(), nullptr, "plain stream finish");
  check(response.bytes_received() == kContentBytes, nullptr, "plain stream byte count");
  const double seconds = std::chrono::duration<double>(Clock::now() - started).count();
  // Only the stream is compared: the session is dropped again.
  sync_pb::v1::AbortUploadRequest abort;
  abort.set_upload_session_id(session.upload_session_id());
  sync_pb::v1::AbortUploadResponse aborted;
  (void)client.call(&testkit::SyncTestClient::Stub::AbortUpload, abort, &aborted);
  return seconds;
}

void BM_BackendUploadOfASavedFile(benchmark::State& state) {
  for (auto _ : state) {
    state.PauseTiming();
    testkit::TempDir dir;
    const std::filesystem::path seed = dir.file("seed.json");
    std::ofstream(seed) << kSeed;
    testkit::ChildProcess server(QUENZIL_TEST_SERVER_PATH, {"--token", kToken, "--seed", seed.string()});
    const std::optional<std::string> url = server.first_line();
    check(server.started() && url.has_value(), nullptr, "start the test server");
    const engine::SyncEngineConfig config{.server_url = *url,
                                          .bearer_token = kToken,
                                          .context = {.device_id = "bench",
                                                      .device_name = "bench",
                                                      .platform = protocol::kRequestPlatform,
                                                      .client_version = protocol::kClientVersion}};
    auto main = engine::SyncEngine::connect(config, base::system_clock(), base::posix_file_system());
    check(main.has_value(), main ? nullptr : &main.error(), "connect the main engine");
    auto read = engine::SyncEngine::connect(config, base::system_clock(), base::posix_file_system());
    check(read.has_value(), read ? nullptr : &read.error(), "connect the read engine");
    const app::AppState app = app::testkit::test_app_state(base::system_clock(), dir.file("data"), base::posix_file_system());
    const engine::SharedEngine shared(std::move(*main));
    {
      auto engine = shared.lock();
      for (const char* id : {"space-team", "docs", "big"}) {
        auto item = engine::get_item(*engine, id);
        check(item.has_value(), item ? nullptr : &item.error(), "fetch the seeded items");
        app::index_server_item(app, *item);
      }
    }
    app.engine->set(shared);
    app::CfApiBackend backend(app, engine::SharedEngine(std::move(*read)));
    const std::string host = url->substr(url->find("//") + 2);
    testkit::SyncTestClient client(host, kToken);
    const std::filesystem::path file = dir.file("big.bin");
    write_content(file, 0);
    // Warm the channels and the page cache outside the measurements.
    (void)plain_stream_seconds(client, file);
    state.ResumeTiming();

    double best_plain = 1e9;
    double best_ours = 1e9;
    uint64_t rss_growth = 0;
    for (int round = 1; round <= kRounds; ++round) {
      state.PauseTiming();
      write_content(file, round);
      state.ResumeTiming();
      best_plain = std::min(best_plain, plain_stream_seconds(client, file));

      const uint64_t rss_before = peak_rss_bytes();
      const auto started = Clock::now();
      auto outcome = backend.upload_file("big", file.string(), std::nullopt);
      const double seconds = std::chrono::duration<double>(Clock::now() - started).count();
      check(outcome.has_value(), outcome ? nullptr : &outcome.error(), "backend upload");
      check(outcome->kind == cfapi::UploadOutcome::Kind::Uploaded, nullptr, "backend upload outcome");
      rss_growth = std::max(rss_growth, peak_rss_bytes() - rss_before);
      best_ours = std::min(best_ours, seconds);
    }

    state.SetIterationTime(best_ours);
    state.counters["backend_MiB_per_s"] = (kContentBytes / 1048576.0) / best_ours;
    state.counters["plain_stream_MiB_per_s"] = (kContentBytes / 1048576.0) / best_plain;
    state.counters["backend_vs_plain_stream"] = best_plain / best_ours;
    state.counters["peak_rss_growth_MiB"] = static_cast<double>(rss_growth) / 1048576.0;
  }
}

BENCHMARK(BM_BackendUploadOfASavedFile)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
