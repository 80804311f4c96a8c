// What the engine's tests share: a test sync server on loopback, a temporary
// data folder, a manual clock, and engines connected to that server.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>

#include "base/clock.h"
#include "sync-client/src/engine/engine_config.h"
#include "sync-client/src/engine/sync_engine.h"
#include "testing/store/store_test_fixture.h"
#include "testing/sync_pb/generated_sync_pb.h"
#include "testing/sync_test_server.h"
#include "testing/temp_dir.h"

namespace quenzil::testkit {

inline constexpr uint64_t kTestNowMs = 1'700'000'000'000;

class EngineTest : public ::testing::Test {
 protected:
  void SetUp() override { start_server({}); }

  // Restarts the server with other options (the chunk size, say).
  void start_server(SyncTestServerOptions options) {
    server_.reset();
    options.clock = &clock_;
    auto started = SyncTestServer::start(std::move(options));
    ASSERT_TRUE(started) << base::format_error_chain(started.error());
    server_ = std::move(*started);
  }

  engine::SyncEngineConfig config() const {
    return engine::SyncEngineConfig{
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

  // The main engine over this test's database, its files reached through `fs`.
  engine::SyncEngine main_engine(base::FileSystem& fs = base::posix_file_system()) {
    auto connected =
        engine::SyncEngine::connect_with_store(config(), db_path(), legacy_path(), clock_, fs);
    if (!connected) ADD_FAILURE() << base::format_error_chain(connected.error());
    return std::move(connected).value();
  }

  // A memory-only engine.
  engine::SyncEngine memory_engine() {
    auto connected = engine::SyncEngine::connect(config(), clock_, base::posix_file_system());
    if (!connected) ADD_FAILURE() << base::format_error_chain(connected.error());
    return std::move(connected).value();
  }

  // An engine that saves into a state file at `path`.
  engine::SyncEngine file_engine(const std::filesystem::path& path) {
    auto connected = engine::SyncEngine::connect_with_state_file(config(), path, clock_, base::posix_file_system());
    if (!connected) ADD_FAILURE() << base::format_error_chain(connected.error());
    return std::move(connected).value();
  }

  // A state-file engine whose every save fails: the file's folder is a regular file.
  engine::SyncEngine failing_engine() {
    const std::filesystem::path blocker = dir_.file("not-a-folder");
    if (!std::filesystem::exists(blocker)) {
      std::ofstream(blocker) << "x";
    }
    auto connected = engine::SyncEngine::connect_with_state_file(config(), std::nullopt, clock_, base::posix_file_system());
    if (!connected) ADD_FAILURE() << base::format_error_chain(connected.error());
    return engine::SyncEngine(std::move(connected->client()), config(), {}, blocker / "state.json",
                              std::nullopt, clock_, base::posix_file_system());
  }

  DriveModel& drive() { return server_->model(); }
  FaultScript& faults() { return server_->faults(); }
  RequestLog& requests() { return server_->requests(); }

  base::ManualClock clock_{kTestNowMs};
  TempDir dir_;
  std::unique_ptr<SyncTestServer> server_;
};

}  // namespace quenzil::testkit
