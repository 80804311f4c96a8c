// A command host for tests: records the answer, the folders opened and the
// exit asked for, keeps launch at login in memory, can be told to fail each
// kind of call, and can close its window so that later answers are dropped
// (as a window that is gone drops them). Tests wait, bounded, for the
// answer that the call's task delivers on another thread.
#pragma once

#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/src/state/command_host.h"
#include "base/rt/mutex.h"
#include "testing/app_state/recording_app_handle.h"
#include "testing/test_wait.h"

namespace quenzil::app::testkit {

// Launch at login as a flag; each call fails with "launch at login refused
// by the test" while told to.
class MemoryLaunchAtLogin final : public LaunchAtLogin {
 public:
  base::Result<bool> is_enabled() override;
  base::Status enable() override;
  base::Status disable() override;

  void set_enabled(bool enabled);
  void fail_calls(bool fail);
  bool enabled() const;

 private:
  mutable rt::Mutex mutex_;
  bool enabled_ GUARDED_BY(mutex_) = false;
  bool fail_ GUARDED_BY(mutex_) = false;
};

class RecordingCommandHost final : public CommandHost {
 public:
  // Events go to `app`; the folder opened, launch at login and exit are
  // shared by every host made from the same `shell` (one per call).
  struct Shell {
    std::shared_ptr<RecordingAppHandle> app = std::make_shared<RecordingAppHandle>();
    MemoryLaunchAtLogin launch_at_login;
    rt::Mutex mutex;
    std::vector<std::filesystem::path> opened_folders GUARDED_BY(mutex);
    std::vector<std::string> window_calls GUARDED_BY(mutex);  // "show LABEL", "close LABEL"
    std::optional<int> exit_code GUARDED_BY(mutex);
    bool fail_opens GUARDED_BY(mutex) = false;
    bool fail_exit GUARDED_BY(mutex) = false;
  };

  explicit RecordingCommandHost(std::shared_ptr<Shell> shell = std::make_shared<Shell>(),
                                std::string label = "main");

  std::string_view window_label() const override { return label_; }
  void deliver(CommandAnswer answer) override;
  std::shared_ptr<AppHandle> app() const override { return shell_->app; }
  base::Status open_folder(const std::filesystem::path& folder) override;
  base::Status show_window(std::string_view label) override;
  base::Status close_window(std::string_view label) override;
  LaunchAtLogin& launch_at_login() override { return shell_->launch_at_login; }
  base::Status exit(int code) override;

  // The answer once delivered within `timeout`; none otherwise (or when it
  // was dropped by a closed window).
  std::optional<CommandAnswer> await_answer(
      std::chrono::milliseconds timeout = ::quenzil::testkit::kTestWait) const;
  // How many answers were delivered, dropped ones included.
  int deliveries() const;
  // Answers delivered from now on are dropped, as by a window that is gone.
  void close_calling_window();

  const std::shared_ptr<Shell>& shell() const { return shell_; }

 private:
  std::shared_ptr<Shell> shell_;
  std::string label_;
  mutable rt::Mutex mutex_;
  mutable rt::CondVar delivered_;
  std::optional<CommandAnswer> answer_ GUARDED_BY(mutex_);
  int deliveries_ GUARDED_BY(mutex_) = 0;
  bool closed_ GUARDED_BY(mutex_) = false;
};

}  // namespace quenzil::app::testkit
