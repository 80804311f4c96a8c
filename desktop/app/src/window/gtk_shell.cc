/*
 * Runs the program's windows with GTK and WebKit. Each window is a toplevel holding one web view,
 * and the view only loads pages from the program's scheme, served from the asset table with a
 * fixed security policy. Pages send requests through a script message handler; the shell parses
 * them, answers folder picks with a native dialog, and hands commands to the dispatcher through a
 * per-call host that sends the reply on the main thread. Windows are kept by label in windows_,
 * whose entries signal callbacks reach by raw pointer. Public calls post their work to the main
 * thread through a weak pointer, so work posted after the shell is gone does nothing.
 */
#include "app/src/window/gtk_shell.h"

#include <gtk/gtk.h>
#include <libsoup/soup.h>
#include <webkit2/webkit2.h>

#include <utility>
#include <vector>

#include "app/src/desktop/default_handler.h"
#include "app/src/dispatch/dispatch.h"
#include "app/src/tray/tray_icon_image.h"
#include "app/src/window/app_origin.h"
#include "app/src/window/main_thread.h"
#include "app/src/window/page_bridge.h"
#include "app/src/window/window_geometry.h"
#include "base/log/log.h"

namespace quenzil::app {

namespace {

constexpr const char* kWindowLogTarget = "quenzil_tauri_lib::window";
#ifdef NDEBUG
// The web inspector tools are turned on only in builds without NDEBUG.
constexpr gboolean kDeveloperTools = FALSE;
#else
constexpr gboolean kDeveloperTools = TRUE;
#endif

constexpr int kWindowIconSize = 64;
// How long a new window waits for its page before it is shown all the same.
constexpr guint kShowAnywayMs = 5000;

// The windows' icon: the tray's picture, Idle, drawn at 64 px.
GdkPixbuf* make_window_icon() {
  // The pixels are read as 8-bit RGBA rows of 64 × 4 bytes, so the renderer must return 64 × 64 ×
  // 4 = 16384 bytes.
  const std::vector<uint8_t> pixels = render_tray_icon_at(TrayIconState::kIdle, 0, kWindowIconSize);
  GBytes* bytes = g_bytes_new(pixels.data(), pixels.size());
  GdkPixbuf* icon = gdk_pixbuf_new_from_bytes(bytes, GDK_COLORSPACE_RGB, TRUE, 8, kWindowIconSize,
                                              kWindowIconSize, kWindowIconSize * 4);
  // The pixbuf holds its own reference to the bytes, so dropping ours here leaves them alive with
  // the icon.
  g_bytes_unref(bytes);
  return icon;
}

// One page's pending answer: the reply WebKit waits on and the script
// context its value is made in. Touched and released on the main thread.
struct PendingReply {
  WebKitScriptMessageReply* reply;
  JSCContext* js_context;

  // A failed answer becomes a script error. A successful one is parsed as JSON in the page's
  // context, and text that is not JSON is returned as null.
  void answer(const CommandAnswer& answer) const {
    if (!answer.ok) {
      webkit_script_message_reply_return_error_message(reply, answer.text.c_str());
      return;
    }
    JSCValue* value = jsc_value_new_from_json(js_context, answer.text.c_str());
    if (value == nullptr) value = jsc_value_new_null(js_context);
    webkit_script_message_reply_return_value(reply, value);
    g_object_unref(value);
  }
  // Drops the two references taken when the message arrived; call it once, after the answer.
  void release() const {
    webkit_script_message_reply_unref(reply);
    g_object_unref(js_context);
  }
};

// The calling window's side of one command.
class WindowCallHost final : public CommandHost {
 public:
  WindowCallHost(std::weak_ptr<GtkShell> shell, std::shared_ptr<AppHandle> app,
                 std::shared_ptr<LaunchAtLogin> launch_at_login, std::string label, PendingReply pending)
      : shell_(std::move(shell)),
        app_(std::move(app)),
        launch_at_login_(std::move(launch_at_login)),
        label_(std::move(label)),
        pending_(pending) {}
  // A host destroyed without having delivered still answers the page with a failure, so the page's
  // call does not hang when a command drops its host.
  ~WindowCallHost() override {
    if (!answered_) {
      const PendingReply pending = pending_;
      run_on_main_thread([pending] {
        pending.answer(CommandAnswer::failure("the command gave no answer"));
        pending.release();
      });
    }
  }

  std::string_view window_label() const override { return label_; }
  void deliver(CommandAnswer answer) override {
    // Only the first delivery counts: std::exchange sets the flag and reports whether it was
    // already set. The answer is moved into a main-thread task because the reply is touched only
    // there.
    if (std::exchange(answered_, true)) return;
    const PendingReply pending = pending_;
    run_on_main_thread([pending, answer = std::move(answer)] {
      pending.answer(answer);
      pending.release();
    });
  }
  std::shared_ptr<AppHandle> app() const override { return app_; }
  base::Status open_folder(const std::filesystem::path& folder) override {
    return open_folder_with_default_handler(base::posix_file_system(), folder);
  }
  base::Status show_window(std::string_view label) override {
    // Through the weak pointer: once the shell is gone, showing or closing a window does nothing
    // and reports success.
    if (auto shell = shell_.lock()) return shell->show_window(label);
    return {};
  }
  base::Status close_window(std::string_view label) override {
    if (auto shell = shell_.lock()) return shell->close_window(label);
    return {};
  }
  LaunchAtLogin& launch_at_login() override { return *launch_at_login_; }
  base::Status exit(int code) override {
    // Unlike show and close, exit reports a failure when the shell is already gone.
    auto shell = shell_.lock();
    if (!shell) return std::unexpected(base::Error("the application is ending"));
    shell->request_exit(code);
    return {};
  }

 private:
  std::weak_ptr<GtkShell> shell_;
  std::shared_ptr<AppHandle> app_;
  std::shared_ptr<LaunchAtLogin> launch_at_login_;
  std::string label_;
  PendingReply pending_;
  bool answered_ = false;
};

// The window's outer size: its frame's once the window manager has framed
// it (mapped), else its own.
void outer_size(GtkWidget* window, int& width, int& height) {
  gtk_window_get_size(GTK_WINDOW(window), &width, &height);
  GdkWindow* own = gtk_widget_get_window(window);
  // Before the window is mapped it has no frame yet, so its own size is the best size known.
  if (own == nullptr || !gtk_widget_get_mapped(window)) return;
  GdkRectangle frame;
  gdk_window_get_frame_extents(own, &frame);
  width = frame.width;
  height = frame.height;
}

// Moves the window's frame to the middle of its monitor (the primary one,
// or the first, when it is on none yet).
void centre_on_monitor(GtkWidget* window) {
  GdkDisplay* display = gtk_widget_get_display(window);
  GdkMonitor* monitor = nullptr;
  if (GdkWindow* own = gtk_widget_get_window(window); own != nullptr) {
    monitor = gdk_display_get_monitor_at_window(display, own);
  }
  // Falls back from the window's monitor to the primary one, then to the first; with no monitor at
  // all, the window stays where it is.
  if (monitor == nullptr) monitor = gdk_display_get_primary_monitor(display);
  if (monitor == nullptr && gdk_display_get_n_monitors(display) > 0) monitor = gdk_display_get_monitor(display, 0);
  if (monitor == nullptr) return;
  GdkRectangle area;
  gdk_monitor_get_geometry(monitor, &area);
  int width = 0;
  int height = 0;
  outer_size(window, width, height);
  const WindowPosition at = centred_position(area.width, area.height, width, height);
  // The offset is relative to the monitor area, so the area's origin is added: on a monitor at x =
  // 1920, an offset of 510 puts the frame at 2430.
  gtk_window_move(GTK_WINDOW(window), area.x + at.x, area.y + at.y);
}

}  // namespace

// windows_ owns each entry through a unique_ptr, so its address stays fixed while the map changes;
// signal handlers and the show timer get that raw address as their data.
struct GtkShell::WindowEntry {
  GtkShell* shell;
  std::string label;
  GtkWidget* window = nullptr;
  WebKitWebView* view = nullptr;
  // To be shown once its page has loaded (or after kShowAnywayMs): a window
  // made on request never appears blank.
  bool show_when_loaded = false;
  guint show_anyway = 0;  // the timer's source
};

struct ShellCallbacks {
  // Answers every request on the program's scheme. Another origin, a refused path or a missing key
  // all finish with a not-found error; otherwise the decompressed file is sent with its type, the
  // security policy and nosniff.
  static void serve(WebKitURISchemeRequest* request, gpointer data) {
    const auto& shell = *static_cast<GtkShell*>(data);
    const char* uri = webkit_uri_scheme_request_get_uri(request);
    const auto key = asset_key_for_uri(uri != nullptr ? uri : "");
    std::optional<Asset> asset;
    // The context must carry an asset table here; build_context sets one.
    if (key) asset = shell.context_.assets->lookup(*key);
    if (!asset) {
      GError* error = g_error_new(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "not found");
      webkit_uri_scheme_request_finish_error(request, error);
      g_error_free(error);
      return;
    }
    // g_bytes_new copies the data, so the stream stays valid after the local Asset is destroyed on
    // return.
    GBytes* bytes = g_bytes_new(asset->bytes.data(), asset->bytes.size());
    GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
    WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, asset->bytes.size());
    const std::string mime_type(asset->mime_type);
    webkit_uri_scheme_response_set_content_type(response, mime_type.c_str());
    // The headers given replace the response's own: the type is one of them.
    SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    soup_message_headers_append(headers, "Content-Type", mime_type.c_str());
    soup_message_headers_append(headers, "Content-Security-Policy", std::string(kContentSecurityPolicy).c_str());
    soup_message_headers_append(headers, "X-Content-Type-Options", "nosniff");
    webkit_uri_scheme_response_set_http_headers(response, headers);  // takes the headers
    webkit_uri_scheme_response_set_status(response, 200, nullptr);
    webkit_uri_scheme_request_finish_with_response(request, response);
    g_object_unref(response);
    g_object_unref(stream);
    g_bytes_unref(bytes);
  }

  static gboolean message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                          gpointer data) {
    auto& entry = *static_cast<GtkShell::WindowEntry*>(data);
    const char* uri = webkit_web_view_get_uri(entry.view);
    // The message is refused unless the sending view is currently showing a page of the program's
    // origin, so a page from another origin cannot reach the commands.
    if (uri == nullptr || !is_app_origin(uri)) {
      webkit_script_message_reply_return_error_message(reply, "refused");
      return TRUE;
    }
    char* json = jsc_value_to_json(value, 0);
    const std::string text = json != nullptr ? json : "";
    g_free(json);
    // The reply and the page's script context each get a reference here. From now on
    // handle_message's PendingReply owns them and releases them once answered.
    webkit_script_message_reply_ref(reply);
    entry.shell->handle_message(entry, text, reply, g_object_ref(jsc_value_get_context(value)));
    return TRUE;
  }

  static gboolean decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                gpointer) {
    // Pages may not open windows, so new-window requests are dropped.
    if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
      webkit_policy_decision_ignore(decision);
      return TRUE;
    }
    // Only navigations are checked; other decisions, such as responses, keep WebKit's default
    // because this returns FALSE.
    if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) return FALSE;
    WebKitNavigationAction* action =
        webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
    const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
    // A navigation to any address outside the origin is refused and logged; this is the same
    // origin check that messages pass.
    if (uri == nullptr || !is_app_origin(uri)) {
      QZ_LOG_WARN(kWindowLogTarget, "navigation away from the program refused");
      webkit_policy_decision_ignore(decision);
      return TRUE;
    }
    return FALSE;
  }

  static void load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer data) {
    // Only the end of a load can reveal a waiting window; show_now ignores windows that are not
    // waiting.
    if (event == WEBKIT_LOAD_FINISHED) show_now(*static_cast<GtkShell::WindowEntry*>(data));
  }

  static gboolean show_anyway(gpointer data) {
    auto& entry = *static_cast<GtkShell::WindowEntry*>(data);
    // The id is cleared before show_now because returning G_SOURCE_REMOVE already removes the
    // source, and it must not be removed twice.
    entry.show_anyway = 0;
    show_now(entry);
    return G_SOURCE_REMOVE;
  }

  static void show_now(GtkShell::WindowEntry& entry) {
    // A waiting window is shown once, by whichever comes first, the finished load or the timer;
    // the other then finds show_when_loaded false and does nothing.
    if (!entry.show_when_loaded || entry.window == nullptr) return;
    entry.show_when_loaded = false;
    if (entry.show_anyway != 0) g_source_remove(std::exchange(entry.show_anyway, 0));
    gtk_window_present(GTK_WINDOW(entry.window));
  }

  // The first time "main" is mapped the window manager's frame becomes
  // known: centred again with it.
  static gboolean first_mapped(GtkWidget* window, GdkEvent*, gpointer) {
    // Disconnects itself first, so only the first map re-centres; returning FALSE lets other map
    // handlers run.
    g_signal_handlers_disconnect_by_func(window, reinterpret_cast<gpointer>(&first_mapped), nullptr);
    centre_on_monitor(window);
    return FALSE;
  }

  static gboolean delete_event(GtkWidget* window, GdkEvent*, gpointer data) {
    const auto& entry = *static_cast<GtkShell::WindowEntry*>(data);
    if (entry.label != "main") return FALSE;  // other windows close as usual
    // The main window is hidden rather than destroyed, so its entry and page survive and
    // show_main_window can bring it back.
    gtk_widget_hide(window);
    return TRUE;
  }

  static void destroyed(GtkWidget*, gpointer data) {
    auto& entry = *static_cast<GtkShell::WindowEntry*>(data);
    // The pointers are cleared at once so no later lookup reaches the dying widgets, and the timer
    // is removed so it cannot fire on this entry.
    entry.window = nullptr;
    entry.view = nullptr;
    if (entry.show_anyway != 0) g_source_remove(std::exchange(entry.show_anyway, 0));
    GtkShell* shell = entry.shell;
    const std::string label = entry.label;
    // The entry goes once GTK is done with this signal.
    run_on_main_thread([weak = shell->weak_from_this(), label] {
      if (auto alive = weak.lock()) {
        if (auto found = alive->windows_.find(label); found != alive->windows_.end() && found->second->window == nullptr) {
          alive->windows_.erase(found);
        }
      }
    });
  }
};

std::shared_ptr<GtkShell> GtkShell::create(const AppContext& context, std::shared_ptr<LaunchAtLogin> launch_at_login,
                                           std::unique_ptr<DesktopNotifier> notifier,
                                           std::unique_ptr<DefaultBrowser> browser) {
  // A shared_ptr owns the shell before its windows are made, so weak_from_this and
  // shared_from_this work from the first message on.
  std::shared_ptr<GtkShell> shell(
      new GtkShell(context, std::move(launch_at_login), std::move(notifier), std::move(browser)));
  for (const WindowConfig& config : context.windows) shell->create_window(config);
  return shell;
}

GtkShell::GtkShell(const AppContext& context, std::shared_ptr<LaunchAtLogin> launch_at_login,
                   std::unique_ptr<DesktopNotifier> notifier, std::unique_ptr<DefaultBrowser> browser)
    : context_(context),
      launch_at_login_(std::move(launch_at_login)),
      notifier_(std::move(notifier)),
      browser_(std::move(browser)) {
  // Pages keep their local storage in the data folder, so what they store
  // outlives the process; without one nothing is kept on disk.
  WebKitWebsiteDataManager* data = nullptr;
  // An empty data folder gives an ephemeral data manager. Otherwise data lives in the folder and
  // the cache in its "cache" subfolder, for example /d and /d/cache.
  if (context.web_data_dir.empty()) {
    data = webkit_website_data_manager_new_ephemeral();
  } else {
    const std::string base = context.web_data_dir.string();
    const std::string cache = (context.web_data_dir / "cache").string();
    data = webkit_website_data_manager_new("base-data-directory", base.c_str(), "base-cache-directory", cache.c_str(),
                                           nullptr);
  }
  icon_ = make_window_icon();
  // Windows the shell does not make itself (the folder dialog) show it too.
  gtk_window_set_default_icon(icon_);
  web_context_ = webkit_web_context_new_with_website_data_manager(data);
  g_object_unref(data);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(web_context_);
  const std::string scheme(kAppScheme);
  // The scheme is registered as secure so its pages count as secure contexts; serve receives this
  // shell as its data.
  webkit_security_manager_register_uri_scheme_as_secure(security, scheme.c_str());
  webkit_web_context_register_uri_scheme(web_context_, scheme.c_str(), &ShellCallbacks::serve, this, nullptr);
}

GtkShell::~GtkShell() {
  // Each window's handlers are disconnected before it is destroyed, so destroyed does not run and
  // post an erase into a map that is being cleared.
  for (auto& [label, entry] : windows_) {
    if (entry->show_anyway != 0) g_source_remove(std::exchange(entry->show_anyway, 0));
    if (entry->window != nullptr) {
      g_signal_handlers_disconnect_by_data(entry->window, entry.get());
      gtk_widget_destroy(entry->window);
    }
  }
  windows_.clear();
  // The web context and the icon are released after the windows that use them.
  g_object_unref(web_context_);
  g_object_unref(icon_);
}

void GtkShell::create_window(const WindowConfig& config) {
  // The entry is made before the view and window because their signal handlers take its raw
  // address; it moves into windows_ only at the end.
  auto entry = std::make_unique<WindowEntry>(WindowEntry{this, config.label});
  WindowEntry* raw = entry.get();

  WebKitUserContentManager* content = webkit_user_content_manager_new();
  const std::string handler(kBridgeHandlerName);
  // The bridge handler is registered with replies, so each message carries a reply to answer;
  // messages reach message with this entry as data.
  webkit_user_content_manager_register_script_message_handler_with_reply(content, handler.c_str(), nullptr);
  g_signal_connect(content, ("script-message-with-reply-received::" + handler).c_str(),
                   G_CALLBACK(&ShellCallbacks::message), raw);
  // A script built from the label is injected at document start in the top frame, so each page
  // knows its window's label before its own scripts run.
  WebKitUserScript* label = webkit_user_script_new(label_script(config.label).c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                   WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(content, label);
  webkit_user_script_unref(label);

  WebKitSettings* settings = webkit_settings_new();
  webkit_settings_set_enable_developer_extras(settings, kDeveloperTools);
  // Script may not open windows, and file addresses get no extra access; decide_policy also
  // refuses new windows.
  webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
  webkit_settings_set_allow_file_access_from_file_urls(settings, FALSE);
  webkit_settings_set_allow_universal_access_from_file_urls(settings, FALSE);

  // A later window shares the main window's web process: it draws at once
  // instead of waiting for a process of its own.
  WebKitWebView* main_view = web_view("main");
  // The first window, "main", gets the shell's web context. Any later window made while main still
  // has a view is related to main's view and shares its context.
  raw->view = main_view != nullptr
                  ? WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "related-view", main_view,
                                                 "user-content-manager", content, "settings", settings, nullptr))
                  : WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", web_context_,
                                                 "user-content-manager", content, "settings", settings, nullptr));
  g_object_unref(content);
  g_object_unref(settings);
  g_signal_connect(raw->view, "decide-policy", G_CALLBACK(&ShellCallbacks::decide_policy), raw);
  g_signal_connect(raw->view, "load-changed", G_CALLBACK(&ShellCallbacks::load_changed), raw);

  raw->window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  GtkWindow* window = GTK_WINDOW(raw->window);
  gtk_window_set_title(window, config.title.c_str());
  gtk_window_set_icon(window, icon_);
  // Default and minimum sizes come from the config: 900 × 600 with a floor of 720 × 480 for the
  // main layout.
  gtk_window_set_default_size(window, config.width, config.height);
  GdkGeometry hints{};
  hints.min_width = config.min_width;
  hints.min_height = config.min_height;
  gtk_window_set_geometry_hints(window, nullptr, &hints, GDK_HINT_MIN_SIZE);
  // Windows declared out of the taskbar, such as preferences, get the skip hint.
  gtk_window_set_skip_taskbar_hint(window, config.in_taskbar ? FALSE : TRUE);
  if (!config.resizable) {
    // A window the user cannot resize takes the size its content asks for.
    gtk_widget_set_size_request(GTK_WIDGET(raw->view), config.width, config.height);
    gtk_window_set_resizable(window, FALSE);
  }
  gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(raw->view));
  // The view is shown now, but the window only when declared visible; hidden windows wait for
  // show_window or show_main_window.
  gtk_widget_show(GTK_WIDGET(raw->view));
  g_signal_connect(raw->window, "delete-event", G_CALLBACK(&ShellCallbacks::delete_event), raw);
  g_signal_connect(raw->window, "destroy", G_CALLBACK(&ShellCallbacks::destroyed), raw);

  // The page address is the origin plus the config's page, so "/index.html" loads through serve
  // like any other asset.
  const std::string page = std::string(kAppOrigin) + config.page;
  webkit_web_view_load_uri(raw->view, page.c_str());
  if (config.visible_at_start) gtk_widget_show(raw->window);
  // Assigning here replaces any entry already stored under this label.
  windows_[config.label] = std::move(entry);
}

void GtkShell::handle_message(WindowEntry& entry, const std::string& json, void* reply, void* js_context) {
  // pending takes over the references that message took; every path below either answers and
  // releases it or hands it on.
  const PendingReply pending{static_cast<WebKitScriptMessageReply*>(reply), static_cast<JSCContext*>(js_context)};
  const BridgeRequest request = read_bridge_message(json);
  if (const auto* refusal = std::get_if<BridgeRefusal>(&request)) {
    pending.answer(CommandAnswer::failure(refusal->reason));
    pending.release();
    return;
  }
  // A folder pick is answered by a dialog rather than by the dispatcher, and the reply's
  // references pass to that dialog.
  if (const auto* pick = std::get_if<BridgePickFolder>(&request)) {
    pick_folder(entry, pick->title, reply, pending.js_context);
    return;
  }
  const auto& command = std::get<BridgeCommand>(request);
  // Commands need the shared state; until it is set, each command is answered with a failure.
  if (state_ == nullptr) {
    pending.answer(CommandAnswer::failure("the application is starting"));
    pending.release();
    return;
  }
  // The host carries the reply; when the last holder drops it without a delivery, its destructor
  // sends the failure answer.
  auto host = std::make_shared<WindowCallHost>(weak_from_this(), shared_from_this(), launch_at_login_,
                                               entry.label, pending);
  // A name the dispatcher does not know is answered here, and the host's flag stops any later
  // delivery from answering twice.
  if (!dispatch_command(*state_, CommandCall{command.name, command.args, host})) {
    host->deliver(CommandAnswer::failure(unknown_command_text(command.name)));
  }
}

void GtkShell::pick_folder(WindowEntry& entry, const std::optional<std::string>& title, void* reply,
                           void* js_context) {
  GtkFileChooserNative* chooser =
      gtk_file_chooser_native_new(title ? title->c_str() : nullptr, GTK_WINDOW(entry.window),
                                  GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER, "_Select", "_Cancel");
  // The answer is made in the page's own script context, which the dialog
  // holds with the reply until it goes.
  g_object_set_data_full(G_OBJECT(chooser), "quenzil-reply",
                         new PendingReply{static_cast<WebKitScriptMessageReply*>(reply),
                                          static_cast<JSCContext*>(js_context)},
                         [](gpointer data) {
                           // The destroy notify runs when the dialog object is finalized, and it
                           // releases the reply and the context whatever the answer was.
                           auto* pending = static_cast<PendingReply*>(data);
                           pending->release();
                           delete pending;
                         });
  g_signal_connect(chooser, "response", G_CALLBACK(+[](GtkNativeDialog* dialog, gint response, gpointer) {
                     const auto* pending =
                         static_cast<const PendingReply*>(g_object_get_data(G_OBJECT(dialog), "quenzil-reply"));
                     JSCValue* value = nullptr;
                     // Only an accepted choice with a path gives a string; cancel, close or a
                     // missing path answer null.
                     if (response == GTK_RESPONSE_ACCEPT) {
                       char* path = gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(dialog));
                       if (path != nullptr) {
                         value = jsc_value_new_string(pending->js_context, path);
                         g_free(path);
                       }
                     }
                     if (value == nullptr) value = jsc_value_new_null(pending->js_context);
                     webkit_script_message_reply_return_value(pending->reply, value);
                     g_object_unref(value);
                     // Dropping our reference ends the dialog, which runs the destroy notify
                     // above.
                     g_object_unref(dialog);
                   }),
                   nullptr);
  // The dialog is modal to the calling window, its transient parent; the reply is answered from
  // the response handler.
  gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(chooser), TRUE);
  gtk_native_dialog_show(GTK_NATIVE_DIALOG(chooser));
}

base::Status GtkShell::emit_event(std::string_view event, std::string_view payload_json) {
  // emit_script builds the script and fails when the payload is not valid JSON; that check runs on
  // the calling thread, before anything is posted.
  auto script = emit_script(event, payload_json);
  if (!script) return std::unexpected(base::Error("the event's payload is not JSON"));
  run_on_main_thread([weak = weak_from_this(), script = std::move(*script)] {
    if (auto shell = weak.lock()) shell->emit_now(script);
  });
  return {};
}

void GtkShell::emit_now(const std::string& script) {
  // Every window that still has a view receives the event; the script's result and errors are
  // ignored.
  for (const auto& [label, entry] : windows_) {
    if (entry->view == nullptr) continue;
    webkit_web_view_evaluate_javascript(entry->view, script.c_str(), static_cast<gssize>(script.size()), nullptr,
                                        nullptr, nullptr, nullptr, nullptr);
  }
}

base::Status GtkShell::show_notification(std::string_view title, std::string_view body) {
  // With no notifier, the call succeeds and shows nothing.
  if (notifier_) notifier_->show(std::string(title), std::string(body));
  return {};
}

base::Status GtkShell::open_url(std::string_view url) {
  if (!browser_) return base::fail("could not open the browser: no opener was started");
  return browser_->open(url);
}

void GtkShell::show_main_window() {
  // Callable from any thread, because the work is posted to the main thread.
  run_on_main_thread([weak = weak_from_this()] {
    if (auto shell = weak.lock()) shell->show_main_window_now();
  });
}

void GtkShell::show_main_window_now() {
  GtkWidget* main = window("main");
  if (main == nullptr) {
    QZ_LOG_WARN(kWindowLogTarget, "window 'main' not found");
    return;
  }
  // The window is centred before showing with the best size known; if it is not yet mapped,
  // first_mapped centres it again once its frame is known.
  centre_on_monitor(main);
  if (!gtk_widget_get_mapped(main)) {
    g_signal_connect_after(main, "map-event", G_CALLBACK(&ShellCallbacks::first_mapped), nullptr);
  }
  // Deiconify, show and present together bring back a window that was minimised, hidden by its
  // close button, or never shown.
  gtk_window_deiconify(GTK_WINDOW(main));
  gtk_widget_show(main);
  gtk_window_present(GTK_WINDOW(main));
}

base::Status GtkShell::show_window(std::string_view label) {
  if (label == "main") {
    show_main_window();
    return {};
  }
  // Only main and preferences can be shown; any other label fails at once, before anything is
  // posted.
  if (label != "preferences") return std::unexpected(base::Error("unknown window " + std::string(label)));
  run_on_main_thread([weak = weak_from_this(), label = std::string(label)] {
    auto shell = weak.lock();
    if (!shell) return;
    if (shell->window(label) != nullptr) {
      // Already there: brought forward, unless it is still waiting for its page.
      if (!shell->windows_.find(label)->second->show_when_loaded) gtk_window_present(GTK_WINDOW(shell->window(label)));
      return;
    }
    shell->create_window(window_config_for(label));
    // create_window stored the entry under this label, so the lookup finds it.
    WindowEntry& entry = *shell->windows_.find(label)->second;
    // Over the main window, and shown once drawn.
    if (GtkWidget* main = shell->window("main"); main != nullptr && entry.window != nullptr) {
      gtk_window_set_transient_for(GTK_WINDOW(entry.window), GTK_WINDOW(main));
      gtk_window_set_position(GTK_WINDOW(entry.window), GTK_WIN_POS_CENTER_ON_PARENT);
    }
    entry.show_when_loaded = true;
    // The window appears when its page finishes loading or after five seconds, whichever comes
    // first; the timer's data is the entry's address.
    entry.show_anyway = g_timeout_add(kShowAnywayMs, &ShellCallbacks::show_anyway, &entry);
  });
  return {};
}

base::Status GtkShell::close_window(std::string_view label) {
  run_on_main_thread([weak = weak_from_this(), label = std::string(label)] {
    auto shell = weak.lock();
    if (!shell) return;
    GtkWidget* window = shell->window(label);
    if (window == nullptr) return;
    // A realized window is closed as if by its close button, so main hides through delete_event
    // and other windows are destroyed.
    if (gtk_widget_get_realized(window)) {
      gtk_window_close(GTK_WINDOW(window));
      return;
    }
    // Still waiting for its page: GTK drops a close of a window never
    // shown, which would then show once its page loads. It is not shown.
    WindowEntry& entry = *shell->windows_.find(label)->second;
    entry.show_when_loaded = false;
    if (entry.show_anyway != 0) g_source_remove(std::exchange(entry.show_anyway, 0));
    // main is only kept from showing, not destroyed, so it can still be shown later.
    if (label != "main") gtk_widget_destroy(window);
  });
  return {};
}

void GtkShell::request_exit(int code) {
  // The code is stored, and the exit handler, when one is set, is called on the main thread.
  run_on_main_thread([weak = weak_from_this(), code] {
    auto shell = weak.lock();
    if (!shell) return;
    shell->exit_code_ = code;
    if (shell->exit_handler_) shell->exit_handler_(code);
  });
}

// Both lookups give null for an unknown label and for an entry whose window has already been
// destroyed.
GtkWidget* GtkShell::window(std::string_view label) const {
  const auto found = windows_.find(label);
  return found == windows_.end() ? nullptr : found->second->window;
}

WebKitWebView* GtkShell::web_view(std::string_view label) const {
  const auto found = windows_.find(label);
  return found == windows_.end() ? nullptr : found->second->view;
}

}  // namespace quenzil::app
