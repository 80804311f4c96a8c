// `app`: the application without a window, as the process starts it (the
// saved settings, the sign-in from "auth.json", the sync session under its
// supervisor, the status refresh), printing every event the web interface
// would receive as one JSON line {"event":NAME,"payload":...}; log lines go
// to standard error and the data folder's log file. It ends after the given
// seconds or at Ctrl-C or SIGTERM, cleanly: the session is superseded, every
// thread joined, the store closed.
#include <chrono>
#include <iostream>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "app/paths/paths.h"
#include "app/startup/headless_app.h"
#include "app/state/app_handle.h"
#include "base/log/filter.h"
#include "base/log/log.h"
#include "base/log/output.h"
#include "base/log/rotating_file.h"
#include "cfapi/platform/sim/sim_platform.h"
#include "commands.h"
#include "data_dir_flag.h"
#include "flags.h"
#include "stop_signals.h"

namespace quenzil::tools {

namespace {

constexpr uint64_t kLogFileCap = 8ull * 1024 * 1024;
constexpr const char* kLogTarget = "quenzil_tauri_lib";

// The shell's side without a window: every event is one line on standard
// output, whole even when threads send at once; notifications and pages to
// open are logged.
class EventPrinter final : public app::AppHandle {
 public:
  base::Status emit_event(std::string_view event, std::string_view payload_json) override {
    nlohmann::ordered_json line;
    line["event"] = event;
    line["payload"] = nlohmann::ordered_json::parse(payload_json, nullptr, /*allow_exceptions=*/false);
    const std::string text = line.dump();
    std::lock_guard lock(mutex_);
    std::cout << text << '\n' << std::flush;
    return {};
  }
  base::Status show_notification(std::string_view title, std::string_view body) override {
    QZ_LOG_INFO(kLogTarget, "notification: {}: {}", title, body);
    return {};
  }
  base::Status open_url(std::string_view url) override {
    QZ_LOG_INFO(kLogTarget, "open: {}", url);
    return {};
  }

 private:
  std::mutex mutex_;
};

int run_app(std::span<const std::string> args) {
  const auto flags = parse_flags(args, {"--data-dir", "--seconds", "--poll-ms"});
  if (!flags) return usage_error(kAppCommand);
  std::optional<long> seconds;
  if (const auto text = optional_flag(*flags, "--seconds")) {
    seconds = parse_seconds(*text);
    if (!seconds) return usage_error(kAppCommand);
  }
  app::DaemonConfig daemon;
  if (const auto text = optional_flag(*flags, "--poll-ms")) {
    const std::optional<long> poll = parse_seconds(*text);  // a whole number, here of milliseconds
    if (!poll || *poll == 0) return usage_error(kAppCommand);
    daemon.poll_interval = std::chrono::milliseconds(*poll);
  }
  std::error_code error;
  const std::filesystem::path data_dir = std::filesystem::absolute(data_dir_flag(*flags), error);
  if (error) return report_failure("cannot resolve the data folder: " + error.message());
  if (auto made = app::ensure_private_dir(data_dir); !made) return report_error(made.error());

  const log::Filter filter = log::filter_from_environment();
  if (auto file = log::open_log_file(data_dir / "logs" / "quenzil.log", kLogFileCap); file) {
    log::log_to_file_and_stream(filter, std::move(*file), log::Stream::Stderr, log::colour_wanted());
  } else {
    log::log_to_stream(filter, log::Stream::Stderr, log::colour_wanted());
    QZ_LOG_WARN(kLogTarget, "could not open the log file: {}", base::format_error_chain(file.error()));
  }

  const StopSignals stop_signals;  // before any thread starts
  cfapi::platform::SimOptions sim_options;
  sim_options.outside_dir = data_dir / "ondemand-outside";
  cfapi::platform::SimPlatform ondemand(sim_options);
  auto application = app::HeadlessApp::create(std::make_shared<EventPrinter>(),
                                              app::HeadlessOptions{.data_dir = data_dir,
                                                                   .clock = nullptr,
                                                                   .fs = nullptr,
                                                                   .daemon = daemon,
                                                                   .ondemand_platform = &ondemand,
                                                                   .bridge = {}});
  if (!application) return report_error(application.error());
  (*application)->start();
  stop_signals.wait(seconds);
  QZ_LOG_INFO(kLogTarget, "stopping");
  (*application)->stop();
  return 0;
}

}  // namespace

const Command kAppCommand{
    "app",
    "app [--data-dir DIR] [--seconds N] [--poll-ms MS]\n"
    "      run the application without a window (settings, the sign-in of \"auth.json\", the sync\n"
    "      session); each interface event as a JSON line {\"event\":NAME,\"payload\":...}, log lines on\n"
    "      stderr; ends after N seconds or at Ctrl-C / SIGTERM; --poll-ms shortens the daemon's\n"
    "      10 s wait between rounds (for tests)",
    run_app};

}  // namespace quenzil::tools
