// The desktop shell of the window program on GTK 3 and WebKitGTK: the
// windows by label (each a web view on the program's own scheme), the
// bridge between their pages and dispatch_command, events to every page,
// notifications, the browser, launch at login and the end of the program.
//
// Create, use and drop it on the GTK main thread, after gtk_init. The
// AppHandle calls, show_main_window, show_window, close_window and
// request_exit may come from any thread: they are carried to the main
// thread and return at once; the main thread never waits on a lock of the
// state or on the network.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "app/src/desktop/launch_at_login.h"
#include "app/src/notifications/desktop_notifier.h"
#include "app/src/signin/default_browser.h"
#include "app/src/state/app_handle.h"
#include "app/src/state/app_state.h"
#include "app/src/window/app_context.h"

typedef struct _GdkPixbuf GdkPixbuf;
typedef struct _GtkWidget GtkWidget;
typedef struct _WebKitWebView WebKitWebView;
typedef struct _WebKitWebContext WebKitWebContext;

namespace quenzil::app {

class GtkShell final : public AppHandle, public std::enable_shared_from_this<GtkShell> {
 public:
  // Registers the program's scheme (secure) and creates the context's
  // windows, hidden unless declared visible, each with the program's icon
  // (the tray's picture, Idle, at 64 px). `notifier` may be null (no
  // notifications shown); so may `browser` (every address refused). The
  // shell holds the browser, and with it the opener's reaper, for its life.
  // Commands are refused until attach_state.
  static std::shared_ptr<GtkShell> create(const AppContext& context, std::shared_ptr<LaunchAtLogin> launch_at_login,
                                          std::unique_ptr<DesktopNotifier> notifier,
                                          std::unique_ptr<DefaultBrowser> browser);
  ~GtkShell() override;
  GtkShell(const GtkShell&) = delete;
  GtkShell& operator=(const GtkShell&) = delete;

  // The state the pages' commands run on; it must outlive the shell's
  // windows. Main thread.
  void attach_state(const AppState* state) { state_ = state; }
  // Runs with the code on the main thread when the application is asked to
  // end (the quit command, the tray menu).
  void set_exit_handler(std::function<void(int)> handler) { exit_handler_ = std::move(handler); }

  // Each event as window.__quenzil_emit(NAME, PAYLOAD) in every page.
  base::Status emit_event(std::string_view event, std::string_view payload_json) override;
  base::Status show_notification(std::string_view title, std::string_view body) override;
  // Opens `url` in the default browser (xdg-open). Without a browser:
  // "could not open the browser: no opener was started".
  base::Status open_url(std::string_view url) override;

  // Centres "main" on its monitor (its frame, once the window manager has
  // framed it), restores it, shows it and gives it the focus. No window
  // "main": WARN "window 'main' not found".
  void show_main_window();
  // "main" as show_main_window; "preferences" is brought forward, or built
  // when missing: over the main window, and shown and focused once its page
  // has loaded (at the latest after 5 s), so it never shows blank. Other
  // labels are refused.
  base::Status show_window(std::string_view label);
  base::Status close_window(std::string_view label);
  void request_exit(int code);

  LaunchAtLogin& launch_at_login() { return *launch_at_login_; }

  // Main thread, for the program and its tests.
  GtkWidget* window(std::string_view label) const;
  WebKitWebView* web_view(std::string_view label) const;
  std::optional<int> exit_code() const { return exit_code_; }

  struct WindowEntry;

 private:
  GtkShell(const AppContext& context, std::shared_ptr<LaunchAtLogin> launch_at_login,
           std::unique_ptr<DesktopNotifier> notifier, std::unique_ptr<DefaultBrowser> browser);

  void create_window(const WindowConfig& config);
  void show_main_window_now();
  void emit_now(const std::string& script);
  void handle_message(WindowEntry& entry, const std::string& json, void* reply, void* js_context);
  void pick_folder(WindowEntry& entry, const std::optional<std::string>& title, void* reply, void* js_context);

  const AppContext& context_;
  std::shared_ptr<LaunchAtLogin> launch_at_login_;
  std::unique_ptr<DesktopNotifier> notifier_;
  const std::unique_ptr<DefaultBrowser> browser_;
  WebKitWebContext* web_context_ = nullptr;
  GdkPixbuf* icon_ = nullptr;  // every window's: the tray's picture at 64 px
  std::map<std::string, std::unique_ptr<WindowEntry>, std::less<>> windows_;  // main thread only
  const AppState* state_ = nullptr;                                           // main thread only
  std::function<void(int)> exit_handler_;
  std::optional<int> exit_code_;

  friend struct ShellCallbacks;
};

}  // namespace quenzil::app
