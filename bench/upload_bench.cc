// A 256 MiB upload over loopback through upload_with_progress (chunks of
// 512 KiB, each copied into its message only as it is sent, progress in the
// transfers map), against a plain client-streaming UploadChunks call of the
// generated stub sending the same bytes in the same chunks, on the same
// in-process test server in the same run. The rounds alternate and the best
// of each side counts, to damp the noise of a shared machine. The goal is
// upload_vs_plain_stream >= 0.8 (the plain stream's time over ours).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "base/error.h"
#include "sync-client/src/engine/sync_engine.h"
#include "sync-client/src/engine/transfers.h"
#include "sync-client/src/engine/upload_calls.h"
#include "sync-client/src/engine/upload_chunks.h"
#include "engine_bench_support.h"
#include "testing/drive_model.h"
#include "testing/sync_pb/generated_sync_pb.h"
#include "testing/sync_test_client.h"
#include "testing/sync_test_server.h"

namespace {

using namespace quenzil;
using Clock = std::chrono::steady_clock;

constexpr size_t kContentBytes = 256ull * 1024 * 1024;
constexpr int kRounds = 3;

using bench::check;
using bench::config_for;

std::string open_session(testkit::DriveModel& drive, const std::string& parent) {
  testkit::UploadStart start;
  start.parent_item_id = parent;
  start.name = "big.bin";
  auto session = drive.begin_upload(start);
  check(session.has_value(), session ? nullptr : &session.error(), "begin upload");
  return *session;
}

// The server keeps every request message and the session's bytes; drop both
// so that each round starts with the same memory.
void forget_upload(testkit::SyncTestServer& server, const std::string& session) {
  server.model().abort_upload(session);
  server.requests().clear();
}

double plain_stream_seconds(testkit::SyncTestClient& client, const std::string& session,
                            const std::vector<uint8_t>& content) {
  const auto started = Clock::now();
  auto context = client.context();
  sync_pb::v1::UploadChunkResponse response;
  auto writer = client.stub().UploadChunks(context.get(), &response);
  for (size_t offset = 0; offset < content.size(); offset += engine::kUploadChunkSize) {
    const size_t length = std::min<size_t>(engine::kUploadChunkSize, content.size() - offset);
    sync_pb::v1::UploadChunkRequest chunk;
    chunk.set_upload_session_id(session);
    chunk.set_offset(offset);
    chunk.set_data(reinterpret_cast<const char*>(content.data()) + offset, length);
    check(writer->Write(chunk), nullptr, "plain stream write");
  }
  writer->WritesDone();
  const grpc::Status status = writer->Finish();
  check(status.ok(), nullptr, "plain stream finish");
  check(response.bytes_received() == content.size(), nullptr, "plain stream byte count");
  return std::chrono::duration<double>(Clock::now() - started).count();
}

double upload_with_progress_seconds(engine::SyncEngine& engine,
                                    const std::shared_ptr<engine::Transfers>& transfers,
                                    const std::string& session,
                                    const std::vector<uint8_t>& content) {
  const auto started = Clock::now();
  const engine::TransferHandle transfer =
      engine::begin_transfer(transfers, "big.bin", content.size(), engine::TransferDirection::Upload);
  auto sent = engine::upload_bytes(engine, session, content, engine::kUploadChunkSize,
                                   [&transfer](uint64_t total) -> base::Status {
                                     transfer.set_done_bytes(total);
                                     return {};
                                   });
  const double seconds = std::chrono::duration<double>(Clock::now() - started).count();
  check(sent.has_value(), sent ? nullptr : &sent.error(), "upload with progress");
  return seconds;
}

void BM_UploadWithProgress(benchmark::State& state) {
  for (auto _ : state) {
    state.PauseTiming();
    auto server = testkit::SyncTestServer::start({});
    check(server.has_value(), server ? nullptr : &server.error(), "start server");
    auto space = (*server)->model().add_space("Team");
    check(space.has_value(), nullptr, "add space");
    auto engine = engine::SyncEngine::connect(config_for(**server), base::system_clock(), base::posix_file_system());
    check(engine.has_value(), engine ? nullptr : &engine.error(), "connect engine");
    testkit::SyncTestClient client((*server)->address(), *(*server)->token());
    auto transfers = std::make_shared<engine::Transfers>();
    std::vector<uint8_t> content(kContentBytes);
    for (size_t i = 0; i < content.size(); ++i) content[i] = static_cast<uint8_t>(i * 131);
    state.ResumeTiming();

    double best_plain = 1e9;
    double best_ours = 1e9;
    for (int round = 0; round < kRounds; ++round) {
      std::string session = open_session((*server)->model(), space->item_id);
      best_plain = std::min(best_plain, plain_stream_seconds(client, session, content));
      forget_upload(**server, session);

      session = open_session((*server)->model(), space->item_id);
      best_ours =
          std::min(best_ours, upload_with_progress_seconds(*engine, transfers, session, content));
      forget_upload(**server, session);
    }

    state.SetIterationTime(best_ours);
    state.counters["upload_MiB_per_s"] = (kContentBytes / 1048576.0) / best_ours;
    state.counters["plain_stream_MiB_per_s"] = (kContentBytes / 1048576.0) / best_plain;
    state.counters["upload_vs_plain_stream"] = best_plain / best_ours;
  }
}

BENCHMARK(BM_UploadWithProgress)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
