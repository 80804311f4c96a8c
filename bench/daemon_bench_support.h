// What the daemon benchmarks share: a signed-in mirror-mode client run by
// run_daemon on a thread of its own against a standalone test server, the
// process's peak memory, and the listing of a drive through a bare engine.
// Only bench/*_bench.cc include it.
#pragma once

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "app/src/auth/auth_config.h"
#include "app/src/daemon/daemon_run.h"
#include "app/src/daemon/daemon_session.h"
#include "app/src/daemon/session_assembly.h"
#include "app/src/state/app_state.h"
#include "app/src/state/session_generation.h"
#include "base/clock.h"
#include "base/file_system.h"
#include "base/log/output.h"
#include "base/rt/named_thread.h"
#include "sync-client/src/engine/pull.h"
#include "sync-client/src/engine/sync_engine.h"
#include "cycle_counting_handle.h"
#include "engine_bench_support.h"
#include "sync-client/src/protocol/sync_records.h"

namespace quenzil::bench {

// The space that the test server's --generate adds.
inline constexpr const char* kGeneratedSpace = "Generated";

inline double seconds_since(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// With BENCH_LOG set, the client's log (QUENZIL_LOG's filter) goes to
// standard error, so a run shows where its time went.
inline void log_client_when_asked() {
  if (std::getenv("BENCH_LOG") == nullptr) return;
  log::log_to_stream(log::filter_from_environment(), log::Stream::Stderr, false);
}

// The peak resident size of this process's own memory: the kernel's high
// water mark of it ("VmHWM" in /proc/self/status, in KiB). Not getrusage's
// ru_maxrss, which a program started by another keeps from before its exec:
// a client step would report its parent's size whenever that was larger.
inline double peak_rss_bytes() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.starts_with("VmHWM:")) return std::strtod(line.c_str() + 6, nullptr) * 1024;
  }
  return 0;
}

// A bare engine for the server at `url`, with the drive pulled once.
inline engine::SyncEngine pulled_bare_engine(const std::string& url, const std::string& token) {
  auto bare = engine::SyncEngine::connect(config_for(url, token), base::system_clock(),
                                          base::posix_file_system());
  check(bare.has_value(), bare ? nullptr : &bare.error(), "connect bare engine");
  auto pulled = engine::pull_changes(*bare);
  check(pulled.has_value(), pulled ? nullptr : &pulled.error(), "list the drive");
  return std::move(*bare);
}

// The id of the item at `path` ("Generated" for the generated space).
inline std::string item_id_at(const engine::SyncEngine& engine, const std::string& path) {
  for (const auto& [id, item] : engine.state().items) {
    if (item.path == path) return id;
  }
  check(false, nullptr, ("find " + path).c_str());
  return {};
}

// A mirror-mode client of the space `space_id` syncing into `root`, its data
// folder beside it in `dir`. Started by the constructor; stop() ends it.
class MirrorDaemon {
 public:
  MirrorDaemon(const std::string& url, const std::string& token, const std::string& space_id,
               const std::filesystem::path& root, const std::filesystem::path& data_dir)
      : handle_(std::make_shared<CycleCountingHandle>()),
        state_(app::AppState::create(
            std::shared_ptr<const base::Clock>(&base::system_clock(), [](const base::Clock*) {}),
            std::shared_ptr<base::FileSystem>(&base::posix_file_system(), [](base::FileSystem*) {}),
            data_dir)) {
    std::filesystem::create_directories(data_dir);
    std::filesystem::create_directories(root);
    state_.app_handle_slot->set(handle_);
    state_.sync_mode->set(app::SyncMode::kMirror);
    app::AuthConfig auth;
    auth.server_url = "http://127.0.0.1:1";  // no live events
    auth.grpc_url = url;
    auth.bearer_token = token;
    auth.username = "bench";
    auth.device_id = "bench";
    auth.device_name = "bench";
    auth.sync_root = root;
    auth.selected_space_ids = {space_id};
    state_.auth_config->set(auth);
    session_ = std::make_unique<app::DaemonSession>(app::make_session(
        handle_, state_, auth, state_.session_generation->load(), {}, app::daemon_services(std::nullopt, {})));
    thread_.emplace("bench-daemon", [session = session_.get()](const rt::CancelToken&) {
      return app::run_daemon(*session);
    });
  }

  ~MirrorDaemon() {
    if (thread_) stop();
  }

  // Waits until the daemon has started and ended `cycles` cycles in all.
  void await_cycles(size_t cycles, std::chrono::minutes bound) {
    check(handle_->await_started(bound), nullptr, "start the daemon");
    state_.daemon_wake->notify_one();
    check(handle_->await_ended_cycles(cycles, bound), nullptr, "a cycle");
  }

  size_t ended_cycles() const { return handle_->ended_cycles(); }

  CycleCountingHandle& handle() { return *handle_; }
  const app::AppState& state() const { return state_; }

  void stop() {
    app::advance_session_generation(state_);
    auto ended = thread_->join();
    check(ended.has_value(), ended ? nullptr : &ended.error(), "daemon run");
    thread_.reset();
  }

 private:
  std::shared_ptr<CycleCountingHandle> handle_;
  app::AppState state_;
  std::unique_ptr<app::DaemonSession> session_;
  std::optional<rt::NamedThread> thread_;
};

}  // namespace quenzil::bench
