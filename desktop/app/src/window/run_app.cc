#include "app/src/window/run_app.h"

#include <gtk/gtk.h>
#include <pthread.h>

#include <cstdio>
#include <exception>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/src/desktop/xdg_autostart.h"
#include "app/src/network_watch/network_watch.h"
#include "app/src/ondemand/eviction_sweeper.h"
#include "app/src/paths/paths.h"
#include "app/src/single_instance/single_instance.h"
#include "app/src/sync_files/launch_location.h"
#include "app/src/startup/app_setup.h"
#include "app/src/startup/app_runtime.h"
#include "app/src/tray/tray_status.h"
#include "app/src/tray/tray_tasks.h"
#include "app/src/tray_indicator/app_indicator_tray.h"
#include "app/src/commands/session_control.h"
#include "app/src/commands/settings_commands.h"
#include "app/src/window/gtk_shell.h"
#include "base/log/filter.h"
#include "base/log/log.h"
#include "base/log/output.h"
#include "base/log/rotating_file.h"
#include "base/own_executable.h"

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

// setup_app's steps on the desktop; owns what they start until the end.
class DesktopSetup final : public SetupSteps {
 public:
  DesktopSetup(std::shared_ptr<GtkShell> shell, AppRuntime& app, std::shared_ptr<LaunchAtLogin> launch_at_login)
      : shell_(std::move(shell)), app_(app), launch_at_login_(std::move(launch_at_login)) {}

  bool acquire_single_instance() override {
    guard_ = app::acquire_single_instance([shell = std::weak_ptr(shell_)] {
      if (auto alive = shell.lock()) alive->show_main_window();
    });
    return guard_->outcome != SingleInstanceOutcome::kHandedOver;
  }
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
    QZ_TRY(tray_, app::build_tray(state, std::move(actions), default_tray_icon_parent()));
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
                     .launch_at_login = launch_at_login_.get(),
                     .is_translocated = &is_translocated},
        minimized);
  }

  // The long-running tasks end before the application's state does.
  void stop_tasks() {
    tray_status_.reset();
    network_.reset();
    sweeper_.reset();
  }

 private:
  std::shared_ptr<GtkShell> shell_;
  AppRuntime& app_;
  std::shared_ptr<LaunchAtLogin> launch_at_login_;
  std::optional<SingleInstanceGuard> guard_;
  std::shared_ptr<AppIndicatorTray> tray_;
  std::optional<TrayStatusTask> tray_status_;
  std::unique_ptr<EvictionSweeper> sweeper_;
  std::optional<NetworkWatch> network_;
};

}  // namespace

int run_app(int argc, char** argv) {
  // The data folder is worked out once, here; nothing later reads the
  // environment for it.
  auto resolved = resolve_data_dir(std::nullopt, UserDirs::from_environment());
  if (!resolved) return fatal("error while building Quenzil: " + base::format_error_chain(resolved.error()));
  const std::filesystem::path data_dir = *resolved;
  install_logging(base::posix_file_system(), data_dir);

  ContextBuild build{&embedded_assets(), std::nullopt};
  if (auto failed = build_context_on_big_stack(build)) return fatal(*failed);
  build.context->web_data_dir = data_dir / kWebDataFolder;
  const AppContext& context = *build.context;

  if (!gtk_init_check(&argc, &argv)) return fatal("error while building Quenzil: cannot open a display");

  std::vector<std::string> command = {base::own_executable().value_or("quenzil").string()};
  auto launch_at_login = std::make_shared<XdgAutostart>(
      std::shared_ptr<base::FileSystem>(&base::posix_file_system(), [](base::FileSystem*) {}),
      autostart_folder_from_environment(), command);
  // One browser opener for the program's life: its reaper thread goes with the shell.
  auto browser = DefaultBrowser::start();
  if (!browser) QZ_LOG_WARN("quenzil_tauri_lib", "{}", base::format_error_chain(browser.error()));
  auto shell = GtkShell::create(
      context, launch_at_login,
      std::make_unique<DesktopNotifier>(context.product_name, context.identifier, make_libnotify_backend()),
      browser ? std::move(*browser) : nullptr);
  auto application = AppRuntime::create(shell, HeadlessOptions{.data_dir = data_dir,
                                                                .clock = nullptr,
                                                                .fs = nullptr,
                                                                .daemon = {},
                                                                .ondemand_platform = nullptr,
                                                                .bridge = {}});
  if (!application) return fatal("error while building Quenzil: " + base::format_error_chain(application.error()));
  shell->attach_state(&(*application)->state());
  shell->set_exit_handler([](int) { gtk_main_quit(); });

  const std::vector<std::string> args(argv, argv + argc);
  DesktopSetup steps(shell, **application, launch_at_login);
  auto outcome = setup_app(steps, args);
  if (outcome && *outcome == SetupOutcome::kHandedOver) exit_as_second_instance();
  if (!outcome) return fatal("Failed to setup app: " + outcome.error().message());

  gtk_main();
  const int code = shell->exit_code().value_or(0);
  QZ_LOG_INFO("quenzil_tauri_lib", "exiting with code {}", code);
  steps.stop_tasks();
  (*application)->stop();
  shell->attach_state(nullptr);
  log::stop_output();
  return code;
}

}  // namespace quenzil::app
