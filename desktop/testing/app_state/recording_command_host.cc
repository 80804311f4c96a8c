/*
 * Keeps launch at login as a flag and records what a command host is asked to do.
 * `MemoryLaunchAtLogin` keeps its flag under its own mutex. A host keeps the answer delivered to
 * it under its own mutex. Folder, window and exit calls go to the shared `Shell` under the shell's
 * mutex, so every host made from one shell sees the same records.
 */
#include "testing/app_state/recording_command_host.h"

namespace quenzil::app::testkit {

namespace {

// One message serves all three launch calls.
constexpr const char* kLaunchRefused = "launch at login refused by the test";

}  // namespace

base::Result<bool> MemoryLaunchAtLogin::is_enabled() {
  rt::MutexLock lock(mutex_);
  if (fail_) return base::fail(kLaunchRefused);
  return enabled_;
}

base::Status MemoryLaunchAtLogin::enable() {
  rt::MutexLock lock(mutex_);
  if (fail_) return base::fail(kLaunchRefused);
  enabled_ = true;
  return {};
}

base::Status MemoryLaunchAtLogin::disable() {
  rt::MutexLock lock(mutex_);
  if (fail_) return base::fail(kLaunchRefused);
  enabled_ = false;
  return {};
}

// `set_enabled` and `enabled()` ignore `fail_`, so a test can set or read the flag while the calls
// are refused.
void MemoryLaunchAtLogin::set_enabled(bool enabled) {
  rt::MutexLock lock(mutex_);
  enabled_ = enabled;
}

void MemoryLaunchAtLogin::fail_calls(bool fail) {
  rt::MutexLock lock(mutex_);
  fail_ = fail;
}

bool MemoryLaunchAtLogin::enabled() const {
  rt::MutexLock lock(mutex_);
  return enabled_;
}

RecordingCommandHost::RecordingCommandHost(std::shared_ptr<Shell> shell, std::string label)
    : shell_(std::move(shell)), label_(std::move(label)) {}

// A delivery is counted and waiters are woken even after the window closed, so `await_answer`
// returns at once. A dropped answer leaves `answer_` as it was, while an answer kept while open
// replaces the earlier one.
void RecordingCommandHost::deliver(CommandAnswer answer) {
  rt::MutexLock lock(mutex_);
  ++deliveries_;
  if (!closed_) answer_ = std::move(answer);
  delivered_.notify_all();
}

base::Status RecordingCommandHost::open_folder(const std::filesystem::path& folder) {
  rt::MutexLock lock(shell_->mutex);
  if (shell_->fail_opens) return base::fail("opening a folder refused by the test");
  shell_->opened_folders.push_back(folder);
  return {};
}

// Window calls never fail and are recorded as "show LABEL" or "close LABEL".
base::Status RecordingCommandHost::show_window(std::string_view label) {
  rt::MutexLock lock(shell_->mutex);
  shell_->window_calls.push_back("show " + std::string(label));
  return {};
}

base::Status RecordingCommandHost::close_window(std::string_view label) {
  rt::MutexLock lock(shell_->mutex);
  shell_->window_calls.push_back("close " + std::string(label));
  return {};
}

base::Status RecordingCommandHost::exit(int code) {
  rt::MutexLock lock(shell_->mutex);
  if (shell_->fail_exit) return base::fail("exit refused by the test");
  shell_->exit_code = code;
  return {};
}

// The wait's result is not used: `answer_` is returned either way and is none when nothing was
// kept.
std::optional<CommandAnswer> RecordingCommandHost::await_answer(std::chrono::milliseconds timeout) const {
  rt::UniqueLock lock(mutex_);
  delivered_.wait_for(lock, timeout, [&]() REQUIRES(mutex_) { return deliveries_ > 0; });
  return answer_;
}

int RecordingCommandHost::deliveries() const {
  rt::MutexLock lock(mutex_);
  return deliveries_;
}

void RecordingCommandHost::close_calling_window() {
  rt::MutexLock lock(mutex_);
  closed_ = true;
}

}  // namespace quenzil::app::testkit
