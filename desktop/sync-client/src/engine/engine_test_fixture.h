// What the engine's tests share: a test sync server on loopback, a temporary
// data folder, a manual clock, and engines connected to that server. Only
// the engine's *_test.cc files include it.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>

#include "base/clock.h"
#include "engine/engine_config.h"
#include "engine/sync_engine.h"
#include "protocol/generated_sync_pb.h"
#include "store/store_test_fixture.h"
#include "testing/sync_test_server.h"
#include "testing/temp_dir.h"

namespace quenzil::engine {

namespace pb = ::sync_pb::v1;
using testkit::SyncMethod;

inline constexpr uint64_t kTestNowMs = 1'700'000'000'000;

// What is stored, looked at while an engine holds the store open.
using store::test::inspect_store;

class EngineTest : public ::testing::Test {
 protected:
  void SetUp() override { start_server({}); }

  // Restarts the server with other options (the chunk size, say).
  void start_server(testkit::SyncTestServerOptions options) {
    server_.reset();
    options.clock = &clock_;
    auto started = testkit::SyncTestServer::start(std::move(options));
    ASSERT_TRUE(started) << base::format_error_chain(started.error());
    server_ = std::move(*started);
  }

  SyncEngineConfig config() const {
    return SyncEngineConfig{
        .server_url = server_->url(),
        .bearer_token = *server_->token(),
        .context = {.device_id = "dev-1",
                    .device_name = "Test device",
                    .platform = protocol::kRequestPlatform,
                    .client_version = protocol::kClientVersion},
    };
  }

  std::filesystem::path db_path() const { return dir_.file("sync_state.db"); }
  std::filesystem::path legacy_path() const { return dir_.file("sync_state.json"); }

  // The main engine over this test's database.
  SyncEngine main_engine() {
    auto engine = SyncEngine::connect_with_store(config(), db_path(), legacy_path(), clock_);
    if (!engine) ADD_FAILURE() << base::format_error_chain(engine.error());
    return std::move(engine).value();
  }

  // A memory-only engine.
  SyncEngine memory_engine() {
    auto engine = SyncEngine::connect(config(), clock_);
    if (!engine) ADD_FAILURE() << base::format_error_chain(engine.error());
    return std::move(engine).value();
  }

  // An engine that saves into a state file at `path`.
  SyncEngine file_engine(const std::filesystem::path& path) {
    auto engine = SyncEngine::connect_with_state_file(config(), path, clock_);
    if (!engine) ADD_FAILURE() << base::format_error_chain(engine.error());
    return std::move(engine).value();
  }

  // A state-file engine whose every save fails: the file's folder is a regular file.
  SyncEngine failing_engine() {
    const std::filesystem::path blocker = dir_.file("not-a-folder");
    if (!std::filesystem::exists(blocker)) {
      std::ofstream(blocker) << "x";
    }
    auto engine = SyncEngine::connect_with_state_file(config(), std::nullopt, clock_);
    if (!engine) ADD_FAILURE() << base::format_error_chain(engine.error());
    return SyncEngine(std::move(engine->client()), config(), {}, blocker / "state.json",
                      std::nullopt, clock_);
  }

  testkit::DriveModel& drive() { return server_->model(); }
  testkit::FaultScript& faults() { return server_->faults(); }
  testkit::RequestLog& requests() { return server_->requests(); }

  base::ManualClock clock_{kTestNowMs};
  testing::TempDir dir_;
  std::unique_ptr<testkit::SyncTestServer> server_;
};

}  // namespace quenzil::engine
