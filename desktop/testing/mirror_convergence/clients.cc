/*
 * Provides the two MirrorClient kinds and the factory that prepares their data folder. create
 * writes the sign-in and settings files, then picks InProcessClient when no synctool program is
 * set and ChildClient otherwise. InProcessClient runs the application runtime here and reads
 * statuses from a recording handle that keeps every published event. ChildClient runs the program
 * as a child process; a reader thread parses its output lines as JSON and keeps the last status
 * and a count under a mutex for the test's thread. Both kinds make start and stop do nothing when
 * already in that state.
 */
#include "testing/mirror_convergence/clients.h"

#include <signal.h>

#include <atomic>
#include <utility>

#include <nlohmann/json.hpp>

#include "app/src/auth/auth_config.h"
#include "app/src/auth/auth_config_file.h"
#include "app/src/settings/settings_file.h"
#include "app/src/startup/app_runtime.h"
#include "base/file_system.h"
#include "base/rt/mutex.h"
#include "base/rt/named_thread.h"
#include "testing/app_state/recording_app_handle.h"
#include "testing/child_process.h"

namespace quenzil::testkit::mirror {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// A clean end of the application waits for its session's last pass.
constexpr auto kStopWait = 120s;

// Templated over the JSON type, so it serves the recording handle's payloads as well as parsed
// output lines. Missing fields become empty or 0, lastError is kept only when it is a string, and
// a non-object gives no status.
template <typename Json>
std::optional<ClientStatus> status_from(const Json& payload) {
  if (!payload.is_object()) return std::nullopt;
  ClientStatus status;
  status.state = payload.value("state", "");
  status.pending = payload.value("pendingCount", uint64_t{0});
  status.failed = payload.value("failedCount", uint64_t{0});
  status.conflicts = payload.value("conflictCount", uint64_t{0});
  if (payload.contains("lastError") && payload["lastError"].is_string()) {
    status.last_error = payload["lastError"].template get<std::string>();
  }
  return status;
}

class InProcessClient final : public MirrorClient {
 public:
  explicit InProcessClient(ClientSetup setup) : MirrorClient(std::move(setup)) {}
  // The qualified call names this class's stop directly; its status is dropped.
  ~InProcessClient() override { base::ignore_result(InProcessClient::stop()); }

  base::Status start() override {
    if (runtime_) return {};
    // A fresh handle on each start, so status() and published() begin again from nothing for the
    // new run.
    handle_ = std::make_shared<app::testkit::RecordingAppHandle>();
    app::DaemonConfig daemon;
    daemon.poll_interval = setup_.poll;
    QZ_TRY(runtime_, app::AppRuntime::create(handle_, app::HeadlessOptions{.data_dir = setup_.data_dir,
                                                                           .clock = nullptr,
                                                                           .fs = nullptr,
                                                                           .daemon = daemon,
                                                                           .ondemand_platform = nullptr,
                                                                           .bridge = {}}));
    runtime_->start();
    return {};
  }

  base::Status stop() override {
    if (!runtime_) return {};
    runtime_->stop();
    // Clearing runtime_ makes running() false and lets start() build a new runtime. The handle is
    // kept, so status() still gives the last run's final status.
    runtime_.reset();
    return {};
  }

  // A client in this process cannot be killed, so this does nothing and reports false.
  bool kill() override { return false; }
  bool running() const override { return runtime_ != nullptr; }

  void wake() override {
    // Notifies the runtime's daemon wake condition so it cycles without waiting for its poll.
    if (runtime_) runtime_->state().daemon_wake->notify_one();
  }

  std::optional<ClientStatus> status() const override {
    if (!handle_) return std::nullopt;
    // The last recorded payload is the latest status.
    const auto published = handle_->payloads("sync:status_changed");
    if (published.empty()) return std::nullopt;
    return status_from(published.back());
  }

  uint64_t published() const override { return handle_ ? handle_->count("sync:status_changed") : 0; }

 private:
  std::shared_ptr<app::testkit::RecordingAppHandle> handle_;
  std::unique_ptr<app::AppRuntime> runtime_;
};

class ChildClient final : public MirrorClient {
 public:
  explicit ChildClient(ClientSetup setup) : MirrorClient(std::move(setup)) {}
  // Destruction kills the process outright instead of waiting for a clean end.
  ~ChildClient() override { end(SIGKILL); }

  base::Status start() override {
    if (child_) return {};
    {
      // The earlier run's reader has already been joined in end, so resetting here races with no
      // writer.
      rt::MutexLock lock(mutex_);
      status_.reset();
      published_ = 0;
    }
    // Runs the program's app command on this data folder with the setup's poll in milliseconds and
    // a run length no test reaches; stderr goes to stderr.log in the data folder.
    child_ = std::make_unique<ChildProcess>(
        setup_.synctool,
        std::vector<std::string>{"app", "--data-dir", setup_.data_dir.string(), "--poll-ms",
                                 std::to_string(setup_.poll.count()), "--seconds", "1000000"},
        setup_.data_dir / "stderr.log");
    if (!child_->started()) {
      child_.reset();
      return base::fail("could not start " + setup_.synctool);
    }
    // The reader gets the raw child pointer, which stays valid because end joins this thread
    // before it resets child_.
    reader_ = rt::NamedThread("client-" + setup_.name, [this, child = child_.get()](const rt::CancelToken&) {
      read_lines(*child);
    });
    return {};
  }

  base::Status stop() override {
    if (!child_) return {};
    return end(SIGTERM) ? base::Status() : base::fail("client " + setup_.name + " did not end cleanly");
  }

  bool kill() override {
    // Reports true even when no process was running.
    if (child_) end(SIGKILL);
    return true;
  }

  bool running() const override { return child_ != nullptr; }
  void wake() override {}

  std::optional<ClientStatus> status() const override {
    rt::MutexLock lock(mutex_);
    return status_;
  }

  uint64_t published() const override {
    rt::MutexLock lock(mutex_);
    return published_;
  }

 private:
  // Signals the process, waits for its end and its last lines; whether it
  // ended with exit code 0.
  bool end(int signal_number) {
    if (!child_) return true;
    child_->signal(signal_number);
    // No code means the process did not end within kStopWait.
    const std::optional<int> code = child_->wait_exit(kStopWait);
    // A clean stop that timed out is followed by SIGKILL, so the output closes and the reader,
    // which ends only then, can be joined.
    if (!code && signal_number != SIGKILL) {
      child_->signal(SIGKILL);
      (void)child_->wait_exit(kStopWait);
    }
    base::ignore_result(reader_.join());
    reader_ = rt::NamedThread();
    child_.reset();
    // A kill counts as success whatever the exit code. A stop succeeds only on exit code 0, so a
    // timed-out stop gives false even after the kill.
    return code == std::optional<int>(0) || signal_number == SIGKILL;
  }

  void read_lines(ChildProcess& child) {
    for (;;) {
      // A one-second bound lets the loop notice closed output; a timeout while the output is still
      // open just tries again.
      const std::optional<std::string> line = child.first_line(1s);
      if (!line) {
        if (child.output_closed()) return;
        continue;
      }
      // Without exceptions, a line that is not JSON parses to a discarded value, which is not an
      // object and is skipped.
      const nlohmann::json parsed = nlohmann::json::parse(*line, nullptr, /*allow_exceptions=*/false);
      if (!parsed.is_object() || parsed.value("event", "") != "sync:status_changed") continue;
      // Only payloads that yield a status count toward published_.
      if (auto status = status_from(parsed["payload"])) {
        rt::MutexLock lock(mutex_);
        status_ = std::move(status);
        ++published_;
      }
    }
  }

  std::unique_ptr<ChildProcess> child_;
  rt::NamedThread reader_;
  mutable rt::Mutex mutex_;
  std::optional<ClientStatus> status_ GUARDED_BY(mutex_);
  uint64_t published_ GUARDED_BY(mutex_) = 0;
};

}  // namespace

base::Result<std::unique_ptr<MirrorClient>> MirrorClient::create(ClientSetup setup) {
  std::error_code error;
  fs::create_directories(setup.data_dir, error);
  fs::create_directories(setup.sync_root, error);
  base::FileSystem& files = base::posix_file_system();
  app::AuthConfig auth;
  auth.server_url = "http://127.0.0.1:1";  // no live events: the clients cycle at their poll
  auth.grpc_url = setup.grpc_url;
  auth.bearer_token = setup.token;
  auth.username = "ann";
  auth.user_email = "ann@example.com";
  auth.device_id = setup.device_id;
  auth.device_name = "client " + setup.name;
  auth.sync_root = setup.sync_root;
  auth.selected_space_ids = {setup.space_id};
  QZ_TRY_VOID(app::save_auth_config(files, setup.data_dir / "auth.json", auth));
  app::UserSettings settings;
  settings.sync_mode = app::SyncMode::kMirror;
  settings.notify_uploads = false;
  settings.notify_conflicts = false;
  settings.notify_errors = false;
  QZ_TRY_VOID(app::save_user_settings(files, setup.data_dir, settings));
  // The files are written before either client exists, so both kinds start from the same signed-in
  // folder.
  if (setup.synctool.empty()) return std::unique_ptr<MirrorClient>(new InProcessClient(std::move(setup)));
  return std::unique_ptr<MirrorClient>(new ChildClient(std::move(setup)));
}

}  // namespace quenzil::testkit::mirror
