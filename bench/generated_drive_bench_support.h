// What the on-demand benchmarks that read from a standalone test server
// share: the server started with a generated drive, a client's state whose
// item index lists that drive, an on-demand session started on a file
// service for a sync folder, and the baseline every read is set beside:
// the same bytes in plain ReadRange calls on one read session.
// Only bench/*_bench.cc include it.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/src/auth/auth_config.h"
#include "app/src/daemon/session_assembly.h"
#include "app/src/state/app_state.h"
#include "app/src/state_services/item_index_services.h"
#include "engine_bench_support.h"
#include "sync-client/src/engine/read_sessions.h"
#include "sync-client/src/engine/spaces_and_tree.h"
#include "sync-client/src/engine/sync_engine.h"
#include "sync-client-windows-cfapi/src/provider_runtime.h"
#include "testing/app_state/test_app_state.h"
#include "testing/child_process.h"
#include "testing/temp_dir.h"

namespace quenzil::bench {

inline constexpr const char* kDriveToken = "bench-token";

inline double seconds_since(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// The test server as a program, holding `folders` folders of `files` files
// of `bytes` each (at least one byte), and a client's state (its data folder a temporary one)
// whose item index lists them.
class GeneratedDrive {
 public:
  GeneratedDrive(int folders, int files, uint64_t bytes)
      : server_(QUENZIL_TEST_SERVER_PATH, {"--token", kDriveToken, "--generate", std::to_string(folders),
                                           std::to_string(files), "--file-size", std::to_string(bytes)}),
        state_(app::testkit::test_app_state(base::system_clock(), data_.path(), base::posix_file_system())) {
    const std::optional<std::string> url = server_.first_line(std::chrono::minutes(5));
    check(url.has_value(), nullptr, "start the test server");
    url_ = *url;
    auto main = engine::SyncEngine::connect(config(), base::system_clock(), base::posix_file_system());
    check(main.has_value(), main ? nullptr : &main.error(), "connect the main engine");
    check(engine::refresh_selected_spaces(*main).has_value(), nullptr, "the selected spaces");
    check(engine::list_selected_trees(*main, engine::kTreePageSize).has_value(), nullptr, "list the trees");
    app::rebuild_item_index(state_, main->state().items);
    for (const auto& [id, item] : main->state().items) {
      if (item.size_bytes != bytes) continue;  // a folder
      protocol::SyncItem file;
      file.item_id = item.item_id;
      file.revision_id = item.revision_id;
      files_.push_back(std::move(file));
      paths_.push_back(item.path);
    }
    check(files_.size() == static_cast<std::size_t>(folders) * static_cast<std::size_t>(files), nullptr,
          "the generated files");
  }

  engine::SyncEngineConfig config() const { return config_for(url_, kDriveToken); }
  const app::AppState& state() const { return state_; }
  // The generated files and their paths in the sync folder, in one order.
  const std::vector<protocol::SyncItem>& files() const { return files_; }
  const std::vector<std::string>& paths() const { return paths_; }

  // Signs the state in with `root` as its sync folder and starts an
  // on-demand session on `runtime`'s file service.
  void start_on_demand(const std::filesystem::path& root, const cfapi::ProviderRuntime& runtime) const {
    std::filesystem::create_directories(root);
    app::AuthConfig account;
    account.server_url = url_;
    account.bearer_token = kDriveToken;
    account.username = "bench";
    account.device_id = "bench";
    account.device_name = "bench";
    account.sync_root = root;
    state_.auth_config->set(account);
    auto started = app::start_on_demand_mode(state_, runtime);
    check(started.has_value(), started ? nullptr : &started.error(), "start on-demand mode");
  }

 private:
  testkit::ChildProcess server_;
  testkit::TempDir data_;
  std::string url_;
  app::AppState state_;
  std::vector<protocol::SyncItem> files_;
  std::vector<std::string> paths_;
};

struct ReadRangeTimes {
  double whole = 0;                 // the whole file
  double first_byte = 0;            // the session opened and the first range read
  std::vector<double> round_trips;  // each range's call
};

// The baseline: one read session, the file's `bytes` in `range`-byte
// ReadRange calls.
inline ReadRangeTimes read_ranges(engine::SyncEngine& bare, const protocol::SyncItem& file, uint64_t bytes,
                                  uint64_t range) {
  const auto open_start = std::chrono::steady_clock::now();
  auto opened = engine::open_read_session(bare, file.item_id, file.revision_id);
  check(opened.has_value(), opened ? nullptr : &opened.error(), "open a read session");
  const engine::ReadSession session = engine::read_session_from(file.item_id, *opened);
  ReadRangeTimes times;
  times.round_trips.reserve(bytes / range);
  uint64_t read = 0;
  const auto start = std::chrono::steady_clock::now();
  for (uint64_t offset = 0; offset < bytes; offset += range) {
    const auto range_start = std::chrono::steady_clock::now();
    auto data = engine::read_session_range(bare, session, offset, range);
    times.round_trips.push_back(seconds_since(range_start));
    if (offset == 0) times.first_byte = seconds_since(open_start);
    check(data.has_value(), data ? nullptr : &data.error(), "read a range");
    read += data->size();
  }
  times.whole = seconds_since(start);
  check(read == bytes, nullptr, "the bytes read by ReadRange");
  check(engine::close_read_session(bare, session, protocol::kCloseReasonCompleted).has_value(), nullptr,
        "close the read session");
  return times;
}

}  // namespace quenzil::bench
