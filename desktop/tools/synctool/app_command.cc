// `app`: the application without a window, as the process starts it (the
// saved settings, the sign-in from "auth.json", the sync session under its
// supervisor, the status refresh), printing every event the web interface
// would receive as one JSON line {"event":NAME,"payload":...}; log lines go
// to standard error and the data folder's log file. Meanwhile it runs the
// command lines of --script FILE or of standard input through the same
// dispatch a window uses, each answer one line among the events (see
// app/src/dispatch/command_script.h). It ends the given seconds after its input
// ended, at "quit", or at Ctrl-C or SIGTERM, cleanly: the session is
// superseded, every thread joined, the store closed.
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/src/auth/auth_config_file.h"
#include "app/src/desktop/default_handler.h"
#include "app/src/desktop/xdg_autostart.h"
#include "app/src/dispatch/command_script.h"
#include "app/src/dispatch/event_board.h"
#include "app/src/paths/paths.h"
#include "app/src/startup/app_runtime.h"
#include "app/src/startup/on_demand_service.h"
#include "app/src/state/app_handle.h"
#include "app_shell_lines.h"
#include "base/log/filter.h"
#include "base/log/log.h"
#include "base/log/output.h"
#include "base/log/rotating_file.h"
#include "base/own_executable.h"
#include "base/rt/mutex.h"
#include "base/rt/named_thread.h"
#include "commands.h"
#include "data_dir_flag.h"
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
    print_line(line.dump());
    return {};
  }
  // One whole line on standard output, never mixed with another thread's.
  void print_line(const std::string& text) {
    rt::MutexLock lock(mutex_);
    std::cout << text << '\n' << std::flush;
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
  rt::Mutex mutex_;
};

// The launch-at-login entry of this very command: the tool's own program
// file, "app" and the data folder.
std::vector<std::string> autostart_command(const std::filesystem::path& data_dir) {
  const std::optional<std::filesystem::path> self = base::own_executable();
  return {self ? self->string() : std::string("quenzil-synctool"), "app", "--data-dir", data_dir.string()};
}

int run_app(const ToolContext& tool, std::span<const std::string> args) {
  // "--minimized", which the launch-at-login entry adds, changes nothing
  // without a window.
  const auto flags = parse_arguments({.flags = {kDataDirFlag, kSecondsFlag, optional_flag("--poll-ms"),
                                                optional_flag("--script"),
                                                {.name = "--minimized", .takes_value = false, .repeatable = true}}},
                                     args);
  if (!flags) return usage_error(kAppCommand, flags.error().message());
  const auto seconds_given = seconds_flag(*flags);
  if (!seconds_given) return usage_error(kAppCommand, seconds_given.error().message());
  const std::optional<long> seconds = *seconds_given;
  app::DaemonConfig daemon;
  if (const auto text = flags->value("--poll-ms")) {
    const std::optional<long> poll = parse_seconds(*text);  // a whole number, here of milliseconds
    if (!poll || *poll == 0) return usage_error(kAppCommand, "--poll-ms must be a whole number above 0");
    daemon.poll_interval = std::chrono::milliseconds(*poll);
  }
  const auto resolved = data_dir_flag(*flags);
  if (!resolved) return report_error(resolved.error());
  const std::filesystem::path& data_dir = *resolved;
  if (auto made = app::ensure_private_dir(tool.fs, data_dir); !made) return report_error(made.error());

  const log::Filter filter = log::filter_from_environment();
  if (auto file = log::open_log_file(tool.fs, data_dir / "logs" / "quenzil.log", kLogFileCap); file) {
    log::log_to_file_and_stream(filter, std::move(*file), log::Stream::Stderr, log::colour_wanted(log::Stream::Stderr));
  } else {
    log::log_to_stream(filter, log::Stream::Stderr, log::colour_wanted(log::Stream::Stderr));
    QZ_LOG_WARN(kLogTarget, "could not open the log file: {}", base::format_error_chain(file.error()));
  }

  // The command lines: the script file, else standard input.
  int input = STDIN_FILENO;
  if (const auto script = flags->value("--script")) {
    input = ::open(script->c_str(), O_RDONLY | O_CLOEXEC);
    if (input < 0) return report_failure("cannot open " + *script + ": " + std::strerror(errno));
  }

  // Without an account there is nothing to sync: say so at once.
  const auto auth_file = app::auth_config_path(data_dir);
  const auto signed_in_at_start = app::load_auth_config(tool.fs, auth_file);
  const bool nobody_at_start = signed_in_at_start && !signed_in_at_start->has_value();
  if (nobody_at_start) {
    QZ_LOG_WARN(kLogTarget, "nobody is signed in ({} is missing): nothing syncs until a sign-in", auth_file.string());
  }

  const StopSignals stop_signals;  // before any thread starts
  // Before the application, which it must outlive.
  const app::OnDemandService ondemand = app::open_on_demand_service(data_dir);
  const auto printer = std::make_shared<EventPrinter>();
  const auto events = std::make_shared<app::EventBoard>();
  const auto shell_app = std::make_shared<app::NotingAppHandle>(printer, events);
  auto application = app::AppRuntime::create(shell_app,
                                              app::HeadlessOptions{.data_dir = data_dir,
                                                                   .clock = std::shared_ptr<const base::Clock>(
                                                                       &tool.clock, [](const base::Clock*) {}),
                                                                   .fs = base::unowned_file_system(tool.fs),
                                                                   .daemon = daemon,
                                                                   .ondemand_platform = ondemand.platform.get(),
                                                                   .bridge = {}});
  if (!application) return report_error(application.error());
  (*application)->start();

  std::atomic<int> exit_code = 0;
  const std::shared_ptr<base::FileSystem> fs = base::unowned_file_system(tool.fs);
  AppShellLines shell_lines((*application)->state(), ondemand.platform.get());
  app::ScriptShell shell{
      .app = shell_app,
      .events = events,
      .open_folder = [&](const std::filesystem::path& folder) {
        return app::open_folder_with_default_handler(*fs, folder);
      },
      .launch_at_login = std::make_shared<app::XdgAutostart>(fs, app::autostart_folder_from_environment(),
                                                             autostart_command(data_dir)),
      // "quit": the code the tool ends with, and the same clean stop as a
      // signal (a process-wide SIGTERM, which the main thread waits for).
      .exit = [&exit_code](int code) -> base::Status {
        exit_code.store(code);
        if (::kill(::getpid(), SIGTERM) != 0) return base::fail(std::string("cannot stop: ") + std::strerror(errno));
        return {};
      },
      .host_line = [&shell_lines](std::string_view line) { return shell_lines.answer(line); },
  };
  std::atomic<int> answered = 0;  // lines of the script answered
  app::CommandScript script((*application)->state(), std::move(shell), [&](std::string line) {
    answered.fetch_add(1);
    printer->print_line(line);
  });
  rt::NamedThread lines("app-script", [&](const rt::CancelToken& stop) {
    script.run_lines(input, stop);
    // Without --seconds the application runs on until a signal or "quit".
    if (seconds && !stop.is_cancelled() &&
        rt::sleep_for(tool.clock, static_cast<uint64_t>(*seconds) * 1000, stop)) {
      ::kill(::getpid(), SIGTERM);
    }
  });
  stop_signals.wait(std::nullopt);
  QZ_LOG_INFO(kLogTarget, "stopping");
  lines.request_stop();
  if (base::Status joined = lines.join(); !joined) {
    QZ_LOG_WARN(kLogTarget, "command script failed: {}", base::format_error_chain(joined.error()));
  }
  const bool nobody_at_end = !(*application)->state().auth_config->get().has_value();
  (*application)->stop();
  if (input != STDIN_FILENO) ::close(input);
  // A run that had neither an account nor a command line to answer did
  // nothing at all.
  if (nobody_at_start && nobody_at_end && answered.load() == 0 && exit_code.load() == 0) {
    return report_failure("nobody is signed in: " + auth_file.string() +
                          " is missing; sign in first (quenzil-synctool login)");
  }
  return exit_code.load();
}

}  // namespace

const Command kAppCommand{
    "app",
    "app [--data-dir DIR] [--script FILE] [--seconds N] [--poll-ms MS] [--minimized]\n"
    "      run the application without a window (settings, the sign-in of \"auth.json\", the sync\n"
    "      session); each interface event as a JSON line {\"event\":NAME,\"payload\":...}, log lines on\n"
    "      stderr; runs the command lines of FILE (else of stdin): \"NAME [ARGS_JSON]\" answered\n"
    "      {\"command\":NAME,\"ok\":RESULT} or {\"command\":NAME,\"err\":TEXT}, \"sleep MS\",\n"
    "      \"wait-event NAME [SECONDS]\", \"shell OP ARGS...\" (a file manager's operation on the\n"
    "      on-demand sync folder, in the language of ondemand's scripts); ends N seconds after the\n"
    "      input ends (without --seconds: at \"quit\"), or at Ctrl-C / SIGTERM; --poll-ms shortens\n"
    "      the daemon's 10 s wait between rounds (for tests)",
    run_app};

}  // namespace quenzil::tools
