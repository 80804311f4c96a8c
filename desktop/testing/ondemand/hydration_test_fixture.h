// For the tests of hydration and eviction: the engine tests' server on
// loopback and manual clock, a signed-in application state on that clock
// with a main engine over a real state database, a sync folder and a data
// folder of the test's own, all reached through a fault-injecting file
// system (no faults unless a test sets some), and a way to run an operation
// that waits on the clock.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "app/src/ondemand/own_write_window.h"
#include "app/src/state/app_state.h"
#include "base/files.h"
#include "sync-client-windows-cfapi/src/provider_config.h"
#include "sync-client/src/engine/shared_engine.h"
#include "sync-client/src/store/sync_store.h"
#include "testing/engine/engine_test_fixture.h"
#include "testing/app_state/test_app_state.h"
#include "testing/fs/fault_injecting_file_system.h"
#include "testing/store/store_test_fixture.h"

namespace quenzil::app::testkit {

class HydrationTest : public quenzil::testkit::EngineTest {
 protected:
  void SetUp() override {
    EngineTest::SetUp();
    std::filesystem::create_directories(root_);
    signed_in_ = AuthConfig{.server_url = server_->url(),
                                       .grpc_url = std::nullopt,
                                       .bearer_token = *server_->token(),
                                       .username = "ada",
                                       .user_email = "ada@example.com",
                                       .device_id = "dev-1",
                                       .device_name = "Test device",
                                       .sync_root = root_,
                                       .selected_space_ids = {},
                                       .telemetry_enabled = std::nullopt};
    state_.auth_config->set(signed_in_);
    state_.sync_mode->set(SyncMode::kMirror);
    engine_ = std::make_unique<engine::SharedEngine>(main_engine());
    state_.engine->set(*engine_);
    auto space = drive().add_space("Docs");
    ASSERT_TRUE(space);
    space_id_ = space->item_id;
  }

  // A new file (or revision) in the space "Docs"; its item id.
  std::string put(const std::string& name, std::string content) {
    auto put = drive().put_file(space_id_, name, std::move(content));
    EXPECT_TRUE(put) << (put ? "" : base::format_error_chain(put.error()));
    return put ? put->item_id : std::string();
  }

  // Runs `fn` on a thread of its own, moving the clock on whenever
  // something waits on it, until `fn` returns.
  template <typename F>
  auto on_clock(F fn) {
    auto done = std::async(std::launch::async, std::move(fn));
    while (done.wait_for(std::chrono::milliseconds(1)) != std::future_status::ready) {
      if (clock_.blocked() > 0) clock_.advance(kOwnWriteQuietMs);
    }
    return done.get();
  }

  std::filesystem::path local(const std::string& key) const { return root_ / key; }

  // A provider's configuration for the test's sync folder.
  cfapi::ProviderConfig provider_config() const {
    cfapi::ProviderConfig config;
    config.sync_root = root_.string() + "/";
    config.display_name = "Quenzil";
    config.provider_name = "Quenzil";
    config.provider_version = "0.1.0";
    config.sync_root_identity = "ada@example";
    config.icon_resource = "quenzil.exe,0";
    return config;
  }

  static std::string read(const std::filesystem::path& path) {
    auto bytes = base::read_whole_file(quenzil::base::posix_file_system(), path);
    return bytes ? *bytes : "<unreadable>";
  }
  static void write(const std::filesystem::path& path, const std::string& bytes) {
    std::filesystem::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << bytes;
  }

  // The names in a folder, sorted.
  static std::vector<std::string> names_in(const std::filesystem::path& folder) {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
      names.push_back(entry.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
  }

  // One line per hydration history row, oldest first: the values joined by
  // spaces, texts quoted ("'id' 'from' 'to' bytes 'reason'").
  std::vector<std::string> history() {
    // The engine holds the data folder, so the rows are read through its store.
    const auto engine = engine_->lock();
    const auto& store = engine->store();
    EXPECT_TRUE(store.has_value());
    if (!store) return {};
    auto session = store->lock();
    return quenzil::testkit::dump_query(
        session.db(), "SELECT item_id, from_status, to_status, bytes, reason FROM hydration_history ORDER BY id");
  }

  store::LocalItemState record(const std::string& item_id) {
    const auto engine = engine_->lock();
    const auto found = engine->state().items.find(item_id);
    return found == engine->state().items.end() ? store::LocalItemState{} : found->second;
  }

  std::filesystem::path data_dir() const { return dir_.file("data"); }
  std::filesystem::path manifest_file() const { return data_dir() / "sync_manifest.json"; }

  quenzil::testkit::FaultInjectingFileSystem fs_{base::posix_file_system()};
  AppState state_ = test_app_state(clock_, data_dir(), fs_);
  std::filesystem::path root_ = dir_.file("Quenzil");
  std::unique_ptr<engine::SharedEngine> engine_;
  AuthConfig signed_in_;
  std::string space_id_;
};

}  // namespace quenzil::app::testkit
