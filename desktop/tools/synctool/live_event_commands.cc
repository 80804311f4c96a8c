// The live server-event commands: `server-event TEXT` reads one event as the
// client does and prints it as JSON; `ws-bridge` runs the client's
// server-event bridge against a server, printing every activity entry it
// records ("sync:activity" payloads) and "wake" for every daemon wake-up on
// stdout, its log lines on stderr.
#include <atomic>
#include <iostream>
#include <memory>
#include <optional>
#include <string>

#include "app/src/state/app_handle.h"
#include "app/src/state/app_state.h"
#include "app/src/ws_bridge/server_event.h"
#include "app/src/ws_bridge/server_event_json.h"
#include "app/src/ws_bridge/ws_address.h"
#include "app/src/ws_bridge/ws_bridge.h"
#include "base/json/writer.h"
#include "base/log/filter.h"
#include "base/url_display.h"
#include "base/log/output.h"
#include "base/rt/mutex.h"
#include "base/rt/named_thread.h"
#include "command_line.h"
#include "commands.h"
#include "data_dir_flag.h"
#include "stop_signals.h"
#include "tool_state.h"

namespace quenzil::tools {

namespace {

int run_server_event(const ToolContext&, std::span<const std::string> args) {
  const auto parsed = parse_arguments({.min_words = 1, .max_words = 1}, args);
  if (!parsed) return usage_error(kServerEventCommand, parsed.error().message());
  const auto event = app::parse_server_event(parsed->words()[0]);
  if (!event) return report_failure(event.error().message());
  std::cout << base::json::to_compact_text(app::server_event_json(*event)) << "\n";
  return std::cout.flush() ? 0 : 1;
}

// Lines on stdout come from the bridge's thread and the wake-up printer.
class StdoutLines {
 public:
  void print(std::string_view line) {
    rt::MutexLock lock(mutex_);
    std::cout << line << std::endl;
  }

 private:
  rt::Mutex mutex_;  // keeps lines from different threads whole
};

// The shell's side as the tool plays it: activity entries are printed,
// notifications and URLs dropped.
class PrintingAppHandle final : public app::AppHandle {
 public:
  explicit PrintingAppHandle(StdoutLines& out) : out_(out) {}
  base::Status emit_event(std::string_view event, std::string_view payload_json) override {
    if (event == "sync:activity") out_.print(payload_json);
    return {};
  }
  base::Status show_notification(std::string_view, std::string_view) override { return {}; }
  base::Status open_url(std::string_view) override { return {}; }

 private:
  StdoutLines& out_;
};

int run_ws_bridge_command(const ToolContext& tool, std::span<const std::string> args) {
  const auto flags = parse_arguments(
      {.flags = {required_flag("--server"), required_flag("--token"), required_flag("--username"), kSecondsFlag}},
      args);
  if (!flags) return usage_error(kWsBridgeCommand, flags.error().message());
  const auto seconds = seconds_flag(*flags);
  if (!seconds) return usage_error(kWsBridgeCommand, seconds.error().message());
  auto filter = log::Filter::parse("info");
  if (!filter) return report_error(filter.error());
  log::log_to_stream(*filter, log::Stream::Stderr, false);

  const StopSignals stop_signals;  // before any thread starts

  // The notification switches are the client's own.
  const auto data_dir = data_dir_option(std::nullopt);
  if (!data_dir) return report_error(data_dir.error());
  StdoutLines out;
  const app::AppState state = tool_app_state(tool, *data_dir);
  rt::NamedThread wake_printer("wake-printer", [&out, wake = state.daemon_wake](const rt::CancelToken& stop) {
    while (wake->wait(stop) == rt::NotifyWait::kNotified) out.print("wake");
  });
  auto connected = std::make_shared<std::atomic<bool>>(false);
  app::WsBridgeOptions options;
  options.on_connected = [connected] { connected->store(true); };
  const std::string ws_url = app::ws_url_for_server(flags->required("--server"));
  rt::NamedThread bridge =
      app::spawn_ws_bridge(std::make_shared<PrintingAppHandle>(out), state, flags->required("--username"), ws_url,
                           flags->required("--token"), state.session_generation->load(), std::move(options));

  stop_signals.wait(*seconds);
  bridge.request_stop();
  const base::Status ended = bridge.join();
  wake_printer.request_stop();
  // The printer only writes lines; the bridge's outcome is the command's.
  base::ignore_result(wake_printer.join());
  if (!ended) return report_error(ended.error());
  // What it was asked for is a live connection: a run that never had one
  // failed, whatever the reason (the log lines above say which).
  if (!connected->load()) return report_failure("the live-event bridge never connected to " + base::url_for_display(ws_url));
  return 0;
}

}  // namespace

const Command kServerEventCommand{"server-event",
                                  "server-event TEXT\n"
                                  "                         read one live server event; print it as JSON",
                                  run_server_event};

const Command kWsBridgeCommand{
    "ws-bridge",
    "ws-bridge --server URL --token T --username U [--seconds N]\n"
    "                         run the live-event bridge against URL for N seconds (default: until\n"
    "                         interrupted); prints each activity entry as JSON and \"wake\" per daemon\n"
    "                         wake-up, log lines on stderr",
    run_ws_bridge_command};

}  // namespace quenzil::tools
