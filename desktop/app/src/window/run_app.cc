#include "app/src/window/run_app.h"

#include <glib-unix.h>
#include <gtk/gtk.h>
#include <pthread.h>
#include <signal.h>

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/src/desktop/launch_at_login_left_alone.h"
#include "app/src/desktop/xdg_autostart.h"
#include "app/src/network_watch/network_watch.h"
#include "app/src/ondemand/eviction_sweeper.h"
#include "app/src/paths/paths.h"
#include "app/src/single_instance/single_instance.h"
#include "app/src/sync_files/launch_location.h"
#include "app/src/startup/app_setup.h"
#include "app/src/startup/app_runtime.h"
#include "app/src/startup/on_demand_service.h"
#include "app/src/tray/tray_status.h"
#include "app/src/tray/tray_tasks.h"
#include "app/src/tray_indicator/app_indicator_tray.h"
#include "app/src/commands/session_control.h"
#include "app/src/commands/settings_commands.h"
#include "app/src/window/gtk_shell.h"
#include "app/src/window/main_thread.h"
#include "app/src/window/program_options.h"
#include "base/log/filter.h"
#include "base/log/log.h"
#include "base/log/output.h"
#include "base/log/rotating_file.h"
#include "base/own_executable.h"
#include "sync-client/src/protocol/sync_records.h"

namespace quenzil::app {

namespace {

constexpr uint64_t kLogFileCap = 8ull * 1024 * 1024;
constexpr size_t kContextStackBytes = 8ull * 1024 * 1024;
constexpr int kFatalExitCode = 101;
// The web views' own data (the pages' local storage) in the data folder.
constexpr std::string_view kWebDataFolder = "webview";

int fatal(const std::string& message) {
  std::fprintf(stderr, "%s\n", message.c_str());
  std::fflush(stderr);
  return kFatalExitCode;
}

// The log file, else standard output (coloured unless NO_COLOR), silently.
void install_logging(base::FileSystem& fs, const std::filesystem::path& data_dir) {
  const log::Filter filter = log::filter_from_environment();
  if (auto file = log::open_log_file(fs, data_dir / "logs" / "quenzil.log", kLogFileCap); file) {
    log::log_to_file(filter, std::move(*file));
  } else {
    log::log_to_stream(filter, log::Stream::Stdout, log::colour_wanted(log::Stream::Stdout));
  }
}

struct ContextBuild {
  const AssetTable* assets;
  std::optional<AppContext> context;
  bool failed = false;
};

// Builds the configuration on its own thread with an 8 MiB stack and waits
// for it. The error text when the thread cannot be made or the build fails.
std::optional<std::string> build_context_on_big_stack(ContextBuild& build) {
  pthread_attr_t attributes;
  if (pthread_attr_init(&attributes) != 0) return "unable to create thread with 8MiB stack";
  pthread_attr_setstacksize(&attributes, kContextStackBytes);
  pthread_t thread;
  const int made = pthread_create(
      &thread, &attributes,
      [](void* data) -> void* {
        auto& job = *static_cast<ContextBuild*>(data);
        pthread_setname_np(pthread_self(), "build-context");
        try {
          job.context = build_context(*job.assets);
        } catch (...) {
          job.failed = true;
        }
        return nullptr;
      },
      &build);
  pthread_attr_destroy(&attributes);
  if (made != 0) return "unable to create thread with 8MiB stack";
  pthread_join(thread, nullptr);
  if (build.failed || !build.context) return "the application context failed during its creation";
  return std::nullopt;
}

// The process's stop signals (a desktop's logout sends SIGTERM, a terminal
// SIGINT or SIGHUP) end it as the quit command does. Watched from the start,
// so none ends the process before the shell is there to take it; the
// request is handled on the main thread once the main loop runs.
class StopSignals {
 public:
  StopSignals() {
    for (const int number : {SIGTERM, SIGINT, SIGHUP}) {
      sources_.push_back(g_unix_signal_add(number, &StopSignals::on_signal, this));
    }
  }
  ~StopSignals() {
    for (const guint source : sources_) g_source_remove(source);
  }
  StopSignals(const StopSignals&) = delete;
  StopSignals& operator=(const StopSignals&) = delete;

  // Main thread: the shell that takes the requests from now on.
  void attach(std::weak_ptr<GtkShell> shell) { shell_ = std::move(shell); }
  // Whether a stop came before a shell could take it.
  bool stop_pending() const { return pending_; }

 private:
  static gboolean on_signal(gpointer data) {
    auto& self = *static_cast<StopSignals*>(data);
    QZ_LOG_INFO("quenzil_tauri_lib", "asked to stop by a signal");
    if (auto shell = self.shell_.lock()) {
      shell->request_exit(0);
    } else {
      self.pending_ = true;
    }
    return G_SOURCE_CONTINUE;
  }

  std::vector<guint> sources_;
  std::weak_ptr<GtkShell> shell_;
  bool pending_ = false;
};

// Where a second start's focus request goes: the main window once there is
// one. Touched on the main thread only (the guard's thread posts to it).
struct FocusTarget {
  std::weak_ptr<GtkShell> shell;
};

// setup_app's steps on the desktop; owns what they start until the end.
class DesktopSetup final : public SetupSteps {
 public:
  DesktopSetup(std::shared_ptr<GtkShell> shell, AppRuntime& app, std::shared_ptr<LaunchAtLogin> launch_at_login,
               bool own_launch_at_login, TrayIconPlaces tray_places)
      : shell_(std::move(shell)),
        app_(app),
        launch_at_login_(std::move(launch_at_login)),
        own_launch_at_login_(own_launch_at_login),
        tray_places_(std::move(tray_places)) {}

  // The guard was taken before anything was built (run_app): a second
  // start never gets this far.
  bool acquire_single_instance() override { return true; }
  void store_app_handle() override { app_.state().app_handle_slot->set(shell_); }
  // Desktop notifications carry the product name, given to the notifier
  // when the shell was made; there is nothing to register on Linux.
  void register_toast_app_id() override {}
  base::Status build_tray() override {
    const AppState& state = app_.state();
    std::weak_ptr<GtkShell> shell = shell_;
    TrayActions actions{
        .show_main_window = [shell] { if (auto alive = shell.lock()) alive->show_main_window(); },
        .sync_now = [state] { state.tasks->spawn([state] { request_refresh(state); }); },
        .force_full_resync =
            [state, shell] {
              state.tasks->spawn([state, shell] {
                auto alive = shell.lock();
                if (!alive) return;
                tray_force_full_resync_task(*alive, [&] { return force_full_resync(alive, state); });
              });
            },
        .quit = [shell] { if (auto alive = shell.lock()) alive->request_exit(0); },
    };
    QZ_TRY(tray_, app::build_tray(state, std::move(actions), tray_places_));
    return {};
  }
  void spawn_tray_status_task() override {
    tray_status_.emplace(TrayStatusTask::spawn(TrayStatusSources::of(app_.state()), tray_));
  }
  void spawn_eviction_sweeper() override { sweeper_ = std::make_unique<EvictionSweeper>(app_.state()); }
  void start_network_watch() override { network_ = app::start_network_watch(app_.state()); }
  void spawn_startup_task(bool minimized) override {
    std::weak_ptr<GtkShell> shell = shell_;
    app_.start_in_background(
        StartupShell{.show_main_window = [shell] { if (auto alive = shell.lock()) alive->show_main_window(); },
                     .launch_at_login = own_launch_at_login_ ? launch_at_login_.get() : nullptr,
                     .is_translocated = &is_translocated},
        minimized);
  }

  // The long-running tasks end before the application's state does, and
  // the tray (with its pictures' folder) with them.
  void stop_tasks() {
    tray_status_.reset();
    network_.reset();
    sweeper_.reset();
    tray_.reset();
  }

 private:
  std::shared_ptr<GtkShell> shell_;
  AppRuntime& app_;
  std::shared_ptr<LaunchAtLogin> launch_at_login_;
  const bool own_launch_at_login_;
  const TrayIconPlaces tray_places_;
  std::shared_ptr<AppIndicatorTray> tray_;
  std::optional<TrayStatusTask> tray_status_;
  std::unique_ptr<EvictionSweeper> sweeper_;
  std::optional<NetworkWatch> network_;
};

// The guard of the data folder: the loopback port for the user's own, a
// name of its own for a folder given with --data-dir, so that such a client
// runs beside the user's.
SingleInstanceOptions single_instance_options(const ProgramOptions& options, const std::filesystem::path& data_dir) {
  SingleInstanceOptions guard;
  if (options.data_dir) guard.local_name = single_instance_name_for(data_dir);
  return guard;
}

}  // namespace

int run_app(int argc, char** argv, const ProgramHooks& hooks) {
  const std::vector<std::string> args(argv, argv + argc);
  const auto options = read_program_options(args);
  if (!options) {
    std::fprintf(stderr, "quenzil: error: %s\n%s\n", options.error().message().c_str(), kProgramUsage);
    return 2;
  }
  // Answered before anything needs a display or a data folder.
  if (options->help) {
    std::printf("%s\n", kProgramUsage);
    return std::fflush(stdout) == 0 ? 0 : 1;
  }
  if (options->version) {
    std::printf("quenzil %s\n", protocol::kClientVersion);
    return std::fflush(stdout) == 0 ? 0 : 1;
  }
  // The main thread owns the main context from the start, so that work
  // other threads post to it (a focus request, an event) always runs here.
  g_main_context_acquire(nullptr);
  // The data folder is worked out once, here; nothing later reads the
  // environment for it.
  auto resolved = resolve_data_dir(options->data_dir, UserDirs::from_environment());
  if (!resolved) return fatal("error while building Quenzil: " + base::format_error_chain(resolved.error()));
  const std::filesystem::path data_dir = *resolved;
  install_logging(base::posix_file_system(), data_dir);

  // A second start finds the running instance before it builds anything.
  auto focus = std::make_shared<FocusTarget>();
  SingleInstanceGuard guard = acquire_single_instance(
      [focus] {
        run_on_main_thread([focus] {
          if (auto shell = focus->shell.lock()) shell->show_main_window();
        });
      },
      single_instance_options(*options, data_dir));
  if (guard.outcome == SingleInstanceOutcome::kHandedOver) exit_as_second_instance();
  StopSignals stop_signals;

  const bool data_dir_made = [&] {
    base::Status made = ensure_private_dir(base::posix_file_system(), data_dir);
    if (!made) {
      QZ_LOG_WARN("quenzil_tauri_lib", "the data folder cannot be used ({}); nothing is saved in this run",
                  base::format_error_chain(made.error()));
    }
    return made.has_value();
  }();

  ContextBuild build{&embedded_assets(), std::nullopt};
  if (auto failed = build_context_on_big_stack(build)) return fatal(*failed);
  // Without a data folder the pages keep nothing either.
  if (data_dir_made) build.context->web_data_dir = data_dir / kWebDataFolder;
  const AppContext& context = *build.context;

  if (!gtk_init_check(&argc, &argv)) return fatal("error while building Quenzil: cannot open a display");

  // A client on a data folder of its own leaves the user's launch-at-login
  // entry, which starts the user's own client, alone.
  const bool own_launch_at_login = !options->data_dir;
  std::shared_ptr<LaunchAtLogin> launch_at_login;
  if (own_launch_at_login) {
    std::vector<std::string> command = {base::own_executable().value_or("quenzil").string()};
    launch_at_login = std::make_shared<XdgAutostart>(
        std::shared_ptr<base::FileSystem>(&base::posix_file_system(), [](base::FileSystem*) {}),
        autostart_folder_from_environment(), command);
  } else {
    launch_at_login = std::make_shared<LaunchAtLoginLeftAlone>();
  }
  // One browser opener for the program's life: its reaper thread goes with the shell.
  auto browser = DefaultBrowser::start();
  if (!browser) QZ_LOG_WARN("quenzil_tauri_lib", "{}", base::format_error_chain(browser.error()));
  auto shell = GtkShell::create(
      context, launch_at_login,
      std::make_unique<DesktopNotifier>(context.product_name, context.identifier, make_libnotify_backend()),
      browser ? std::move(*browser) : nullptr);
  focus->shell = shell;
  stop_signals.attach(shell);
  // Before the application, which it must outlive.
  const OnDemandService ondemand = open_on_demand_service(data_dir);
  auto application = AppRuntime::create(shell, HeadlessOptions{.data_dir = data_dir,
                                                                .make_data_dir = false,
                                                                .clock = nullptr,
                                                                .fs = nullptr,
                                                                .daemon = {},
                                                                .ondemand_platform = ondemand.platform.get(),
                                                                .bridge = {}});
  if (!application) return fatal("error while building Quenzil: " + base::format_error_chain(application.error()));
  shell->attach_state(&(*application)->state());
  shell->set_exit_handler([](int) { gtk_main_quit(); });

  DesktopSetup steps(shell, **application, launch_at_login, own_launch_at_login, tray_icon_places(data_dir));
  auto outcome = setup_app(steps, args);
  if (!outcome) return fatal("Failed to setup app: " + outcome.error().message());
  if (hooks.on_running) hooks.on_running(shell);

  if (!stop_signals.stop_pending()) gtk_main();
  const int code = shell->exit_code().value_or(0);
  QZ_LOG_INFO("quenzil_tauri_lib", "exiting with code {}", code);
  steps.stop_tasks();
  (*application)->stop();
  shell->attach_state(nullptr);
  log::stop_output();
  g_main_context_release(nullptr);
  return code;
}

}  // namespace quenzil::app
