// The window program's shell on a real X server (the tests run under
// xvfb-run with a D-Bus session of their own): the hidden main window and
// the start-up that shows it, closing that hides, its minimum size, a
// second start that brings it forward, the bridge between a page and the
// command table and the folder dialog, the page's security, a screenshot,
// and the program's exit code when it cannot open a display.
#include "app/src/window/gtk_shell.h"

#include <brotli/encode.h>
#include <cairo.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <sys/stat.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "app/src/auth/auth_config_file.h"
#include "app/src/paths/paths.h"
#include "app/src/desktop/xdg_autostart.h"
#include "app/src/single_instance/single_instance.h"
#include "app/src/startup/startup_task.h"
#include "app/src/window/app_context.h"
#include "app/src/window/app_origin.h"
#include "app/src/window/asset_table.h"
#include "base/clock.h"
#include "base/files.h"
#include "testing/app_state/test_app_state.h"
#include "testing/child_process.h"
#include "testing/file_wait.h"
#include "testing/loopback_port.h"
#include "testing/temp_dir.h"
#include "testing/test_wait.h"

namespace quenzil::app {
namespace {

// A wait on the main loop is bounded by a test's whole wait: a web process
// under a busy machine may take many seconds to load a page.
constexpr int kWaitMs = static_cast<int>(::quenzil::testkit::kTestWait.count());

// Runs the main loop until `done` holds or `timeout_ms` pass; whether it holds.
bool pump_until(const std::function<bool()>& done, int timeout_ms = kWaitMs) {
  bool timed_out = false;
  const guint timer = g_timeout_add(
      timeout_ms, [](gpointer flag) -> gboolean {
        *static_cast<bool*>(flag) = true;
        return G_SOURCE_REMOVE;
      },
      &timed_out);
  while (!done() && !timed_out) g_main_context_iteration(nullptr, TRUE);
  if (!timed_out) g_source_remove(timer);
  return done();
}

std::vector<uint8_t> brotli_compressed(const std::string& text) {
  size_t size = BrotliEncoderMaxCompressedSize(text.size()) + 16;
  std::vector<uint8_t> out(size);
  BrotliEncoderCompress(BROTLI_DEFAULT_QUALITY, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_TEXT, text.size(),
                        reinterpret_cast<const uint8_t*>(text.data()), &size, out.data());
  out.resize(size);
  return out;
}

// A page like the interface's: its script from the program's scheme keeps
// the events it is given; an inline script must not run.
const std::string kPage =
    "<!doctype html><html><head><title>test page</title><script src=\"./page.js\"></script>"
    "<script>document.title = 'inline ran';</script></head><body><h1>Quenzil</h1></body></html>";
const std::string kScript =
    "window.events = []; window.__quenzil_emit = (name, payload) => window.events.push([name, payload]);";

// Starts an async function in `view`'s page; the result gets its value as
// JSON, or "error: <message>" when its promise was rejected. The call holds
// the result too, so an answer that comes after a test stopped waiting lands
// in memory that is still there.
std::shared_ptr<std::optional<std::string>> start_in_page(WebKitWebView* view, const std::string& body) {
  using Slot = std::shared_ptr<std::optional<std::string>>;
  auto result = std::make_shared<std::optional<std::string>>();
  webkit_web_view_call_async_javascript_function(
      view, body.c_str(), -1, nullptr, nullptr, nullptr, nullptr,
      [](GObject* source, GAsyncResult* async, gpointer data) {
        const std::unique_ptr<Slot> slot(static_cast<Slot*>(data));
        auto& out = **slot;
        GError* error = nullptr;
        JSCValue* value =
            webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(source), async, &error);
        if (value == nullptr) {
          out = std::string("error: ") + (error != nullptr ? error->message : "?");
          if (error != nullptr) g_error_free(error);
          return;
        }
        char* json = jsc_value_to_json(value, 0);
        out = json != nullptr ? json : "undefined";
        g_free(json);
        g_object_unref(value);
      },
      new Slot(result));
  return result;
}

// The result of an async function run in `view`'s page (start_in_page).
std::string run_in_page(WebKitWebView* view, const std::string& body) {
  const auto result = start_in_page(view, body);
  EXPECT_TRUE(pump_until([&] { return result->has_value(); })) << body;
  return result->value_or("timed out");
}

// Saves what `view` shows as NAME in the test artifacts; the picture's
// width, or 0 when none was taken or saved.
int save_snapshot(WebKitWebView* view, const char* name) {
  // Held by the call as well (see start_in_page).
  using Slot = std::shared_ptr<cairo_surface_t*>;
  const auto slot = std::make_shared<cairo_surface_t*>(nullptr);
  webkit_web_view_get_snapshot(
      view, WEBKIT_SNAPSHOT_REGION_VISIBLE, WEBKIT_SNAPSHOT_OPTIONS_NONE, nullptr,
      [](GObject* source, GAsyncResult* result, gpointer data) {
        const std::unique_ptr<Slot> held(static_cast<Slot*>(data));
        **held = webkit_web_view_get_snapshot_finish(WEBKIT_WEB_VIEW(source), result, nullptr);
      },
      new Slot(slot));
  if (!pump_until([&] { return *slot != nullptr; })) return 0;
  cairo_surface_t* shot = *slot;
  const std::filesystem::path folder = QUENZIL_TEST_ARTIFACTS;
  std::filesystem::create_directories(folder);
  const bool saved = cairo_surface_write_to_png(shot, (folder / name).c_str()) == CAIRO_STATUS_SUCCESS;
  const int width = cairo_image_surface_get_width(shot);
  cairo_surface_destroy(shot);
  return saved ? width : 0;
}

// The folder chooser once it is on screen; null when none came.
GtkWidget* await_folder_chooser() {
  GtkWidget* found = nullptr;
  pump_until([&] {
    GList* toplevels = gtk_window_list_toplevels();
    for (GList* at = toplevels; at != nullptr; at = at->next) {
      auto* widget = static_cast<GtkWidget*>(at->data);
      if (GTK_IS_FILE_CHOOSER_DIALOG(widget) && gtk_widget_get_visible(widget)) found = widget;
    }
    g_list_free(toplevels);
    return found != nullptr;
  });
  return found;
}

class GtkShellTest : public testing::Test {
 protected:
  static void SetUpTestSuite() { ASSERT_TRUE(gtk_init_check(nullptr, nullptr)) << "no display"; }

  // The main thread holds the default context throughout, as the program
  // does from its start: pumped an iteration at a time, the context would
  // otherwise be free between two iterations, which the program never is.
  void SetUp() override { ASSERT_TRUE(g_main_context_acquire(nullptr)); }
  void TearDown() override { g_main_context_release(nullptr); }

  GtkShellTest()
      : packed_page_(brotli_compressed(kPage)),
        packed_script_(brotli_compressed(kScript)),
        entries_{{"/index.html", packed_page_}, {"/page.js", packed_script_}},
        assets_(entries_),
        context_(build_context(assets_)),
        state_(testkit::test_app_state(clock_, dir_.path() / "data")),
        launch_at_login_(std::make_shared<XdgAutostart>(testkit::posix_file_system_handle(),
                                                        dir_.path() / "autostart",
                                                        std::vector<std::string>{"quenzil", "--minimized"})) {
    std::filesystem::create_directories(state_.data_dir);
    shell_ = GtkShell::create(context_, launch_at_login_, nullptr, fake_browser());
    shell_->attach_state(&state_);
  }
  ~GtkShellTest() override {
    shell_->attach_state(nullptr);
    shell_.reset();
    // Let pending main-thread work of the shell run and find it gone.
    while (g_main_context_iteration(nullptr, FALSE)) {
    }
  }

  // A browser whose opener writes the address it was given into "opened".
  std::unique_ptr<DefaultBrowser> fake_browser() {
    const std::filesystem::path opener = dir_.path() / "opener";
    const std::string opened = (dir_.path() / "opened").string();
    EXPECT_TRUE(base::write_file_atomically(base::posix_file_system(), opener,
                                            "#!/bin/sh\nprintf '%s\\n' \"$@\" > \"" + opened + ".tmp\"\nmv \"" +
                                                opened + ".tmp\" \"" + opened + "\"\n"));
    EXPECT_EQ(::chmod(opener.c_str(), 0700), 0);
    auto browser = DefaultBrowser::start(opener.string());
    EXPECT_TRUE(browser);
    return browser ? std::move(*browser) : nullptr;
  }

  bool main_visible() const { return gtk_widget_get_visible(shell_->window("main")) != FALSE; }

  void run_startup(bool minimized) {
    NoSessions sessions;
    StartupShell startup{.show_main_window = [this] { shell_->show_main_window(); },
                         .launch_at_login = nullptr,
                         .is_translocated = nullptr};
    run_startup_task(shell_, state_, minimized, startup, sessions);
  }

  WebKitWebView* loaded_main_view() {
    WebKitWebView* view = shell_->web_view("main");
    EXPECT_TRUE(pump_until([&] { return !webkit_web_view_is_loading(view); }));
    EXPECT_TRUE(pump_until([&] { return run_in_page(view, "return document.readyState") == "\"complete\""; }));
    return view;
  }

  struct NoSessions final : SessionStarter {
    void start(std::shared_ptr<AppHandle>, const AppState&, AuthConfig, uint64_t, uint64_t) override { ++started; }
    int started = 0;
  };

  std::vector<uint8_t> packed_page_;
  std::vector<uint8_t> packed_script_;
  std::vector<AssetEntry> entries_;
  AssetTable assets_;
  AppContext context_;
  base::ManualClock clock_;
  ::quenzil::testkit::TempDir dir_;
  AppState state_;
  std::shared_ptr<XdgAutostart> launch_at_login_;
  std::shared_ptr<GtkShell> shell_;
};

TEST_F(GtkShellTest, MainStartsHiddenAndTheStartupShowsIt) {
  GtkWidget* main = shell_->window("main");
  ASSERT_NE(main, nullptr);
  EXPECT_FALSE(main_visible());
  EXPECT_STREQ(gtk_window_get_title(GTK_WINDOW(main)), "Quenzil");
  int width = 0;
  int height = 0;
  gtk_window_get_default_size(GTK_WINDOW(main), &width, &height);
  EXPECT_EQ(width, 900);
  EXPECT_EQ(height, 600);

  run_startup(/*minimized=*/false);
  EXPECT_TRUE(pump_until([&] { return main_visible(); }));
}

TEST_F(GtkShellTest, ASetUpAccountStartedMinimizedKeepsMainHidden) {
  ASSERT_TRUE(save_auth_config(base::posix_file_system(), auth_config_path(state_.data_dir), testkit::set_up_account()).has_value());
  run_startup(/*minimized=*/true);
  while (g_main_context_iteration(nullptr, FALSE)) {
  }
  EXPECT_FALSE(main_visible());
  // Signed out, --minimized does not keep it hidden.
  std::filesystem::remove(auth_config_path(state_.data_dir));
  run_startup(/*minimized=*/true);
  EXPECT_TRUE(pump_until([&] { return main_visible(); }));
}

TEST_F(GtkShellTest, ClosingMainHidesItAndShowingBringsItBack) {
  shell_->show_main_window();
  ASSERT_TRUE(pump_until([&] { return main_visible(); }));
  GtkWidget* main = shell_->window("main");
  gtk_window_close(GTK_WINDOW(main));
  ASSERT_TRUE(pump_until([&] { return !main_visible(); }));
  EXPECT_EQ(shell_->window("main"), main);  // hidden, not destroyed
  shell_->show_main_window();
  EXPECT_TRUE(pump_until([&] { return main_visible(); }));
}

TEST_F(GtkShellTest, MainCannotBeMadeSmallerThanItsMinimum) {
  GtkWindow* main = GTK_WINDOW(shell_->window("main"));
  shell_->show_main_window();
  ASSERT_TRUE(pump_until([&] { return main_visible(); }));
  gtk_window_resize(main, 300, 200);
  int width = 0;
  int height = 0;
  // GTK applies the size hints to the request: the window goes as small
  // as 720 x 480 and no smaller.
  EXPECT_TRUE(pump_until([&] {
    gtk_window_get_size(main, &width, &height);
    return width != 900 || height != 600;
  }));
  EXPECT_EQ(width, 720);
  EXPECT_EQ(height, 480);
}

// The first start's guard shows the window from its listener's thread; a
// second start (a separate process) hands over and ends with code 0.
TEST_F(GtkShellTest, ASecondStartHandsOverAndTheFirstShowsItsWindow) {
  const uint16_t port = static_cast<uint16_t>(::quenzil::testkit::closed_loopback_port());
  SingleInstanceOptions options;
  options.port = port;
  SingleInstanceGuard guard = acquire_single_instance(
      [shell = std::weak_ptr(shell_)] {
        if (auto alive = shell.lock()) alive->show_main_window();
      },
      options);
  ASSERT_EQ(guard.outcome, SingleInstanceOutcome::kAcquired);
  ASSERT_FALSE(main_visible());

  const auto second =
      ::quenzil::testkit::run_process(QUENZIL_SYNCTOOL, {"single-instance", "--port", std::to_string(port)});
  EXPECT_EQ(second.exit_code, 0) << second.err;
  EXPECT_EQ(second.out, "{\"singleInstance\":\"handedOver\"}\n");
  EXPECT_NE(second.err.find("Quenzil already running, signaling existing instance to focus"), std::string::npos)
      << second.err;
  EXPECT_TRUE(pump_until([&] { return main_visible(); }));
}

TEST_F(GtkShellTest, PreferencesIsBuiltOnDemandAndClosesForGood) {
  ASSERT_TRUE(shell_->show_window("preferences").has_value());
  ASSERT_TRUE(pump_until([&] { return shell_->window("preferences") != nullptr; }));
  WebKitWebView* view = shell_->web_view("preferences");
  ASSERT_TRUE(pump_until([&] { return run_in_page(view, "return window.__QUENZIL_LABEL__") == "\"preferences\""; }));
  ASSERT_TRUE(shell_->close_window("preferences").has_value());
  EXPECT_TRUE(pump_until([&] { return shell_->window("preferences") == nullptr; }));
  EXPECT_FALSE(shell_->show_window("elsewhere").has_value());
}

// A close asked for while the window still waits for its page to load: the
// window goes, and its page's load never shows it.
TEST_F(GtkShellTest, APreferencesWindowClosedBeforeItsPageLoadedGoesAndNeverShows) {
  ASSERT_TRUE(shell_->show_window("preferences").has_value());
  ASSERT_TRUE(pump_until([&] { return shell_->window("preferences") != nullptr; }));
  ASSERT_TRUE(shell_->close_window("preferences").has_value());
  EXPECT_TRUE(pump_until([&] { return shell_->window("preferences") == nullptr; }));
  EXPECT_TRUE(shell_->show_window("preferences").has_value());
  EXPECT_TRUE(pump_until([&] {
    GtkWidget* again = shell_->window("preferences");
    return again != nullptr && gtk_widget_get_visible(again);
  }));
}

// The toplevel windows titled `title` that exist now.
int windows_titled(const char* title) {
  GList* all = gtk_window_list_toplevels();
  int count = 0;
  for (GList* at = all; at != nullptr; at = at->next) {
    const char* own = gtk_window_get_title(GTK_WINDOW(at->data));
    if (own != nullptr && std::string_view(own) == title) ++count;
  }
  g_list_free(all);
  return count;
}

// The toplevel window titled `title`, or null.
GtkWidget* window_titled(const char* title) {
  GList* all = gtk_window_list_toplevels();
  GtkWidget* found = nullptr;
  for (GList* at = all; at != nullptr && found == nullptr; at = at->next) {
    const char* own = gtk_window_get_title(GTK_WINDOW(at->data));
    if (own != nullptr && std::string_view(own) == title) found = GTK_WIDGET(at->data);
  }
  g_list_free(all);
  return found;
}

TEST_F(GtkShellTest, TheFolderDialogBearsThePagesTitleAndACancelAnswersNull) {
  WebKitWebView* view = loaded_main_view();
  run_in_page(view, "window.picked = 'waiting'; window.webkit.messageHandlers.quenzil.postMessage("
                    "{op: 'pick_folder', title: 'Choose sync folder'}).then((path) => { window.picked = path; });"
                    "return 0");
  GtkWidget* dialog = nullptr;
  ASSERT_TRUE(pump_until([&] { return (dialog = window_titled("Choose sync folder")) != nullptr; }));
  ASSERT_TRUE(GTK_IS_FILE_CHOOSER(dialog));
  EXPECT_EQ(gtk_file_chooser_get_action(GTK_FILE_CHOOSER(dialog)), GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER);
  EXPECT_FALSE(gtk_file_chooser_get_select_multiple(GTK_FILE_CHOOSER(dialog)));
  gtk_dialog_response(GTK_DIALOG(dialog), GTK_RESPONSE_CANCEL);
  EXPECT_TRUE(pump_until([&] { return run_in_page(view, "return window.picked") == "null"; }));
}

TEST_F(GtkShellTest, ThePreferencesWindowOpensOnceHoweverOftenThePageAsks) {
  WebKitWebView* main = loaded_main_view();
  // Three requests at once, as quick clicks on the gear send them, then one more.
  EXPECT_EQ(run_in_page(main, "const open = () => window.webkit.messageHandlers.quenzil.postMessage("
                              "{cmd: 'open_preferences_window', args: {}});"
                              "return await Promise.all([open(), open(), open()])"),
            "[null,null,null]");
  ASSERT_TRUE(pump_until([&] { return shell_->window("preferences") != nullptr; }));
  GtkWidget* preferences = shell_->window("preferences");
  EXPECT_EQ(run_in_page(main, "return await window.webkit.messageHandlers.quenzil.postMessage("
                              "{cmd: 'open_preferences_window', args: {}})"),
            "null");
  ASSERT_TRUE(pump_until([&] { return gtk_widget_get_visible(preferences) != FALSE; }));
  while (g_main_context_iteration(nullptr, FALSE)) {
  }
  EXPECT_EQ(shell_->window("preferences"), preferences);
  EXPECT_EQ(windows_titled("Quenzil Preferences"), 1);

  GtkWindow* window = GTK_WINDOW(preferences);
  EXPECT_FALSE(gtk_window_get_resizable(window));
  EXPECT_TRUE(gtk_window_get_skip_taskbar_hint(window));
  int width = 0;
  int height = 0;
  ASSERT_TRUE(pump_until([&] {
    gtk_window_get_size(window, &width, &height);
    return width == 560 && height == 520;
  })) << width << " x " << height;

  // Closed, it is built afresh at the next request.
  ASSERT_TRUE(shell_->close_window("preferences").has_value());
  ASSERT_TRUE(pump_until([&] { return shell_->window("preferences") == nullptr; }));
  EXPECT_EQ(windows_titled("Quenzil Preferences"), 0);
  ASSERT_TRUE(shell_->show_window("preferences").has_value());
  ASSERT_TRUE(pump_until([&] { return shell_->window("preferences") != nullptr; }));
  EXPECT_EQ(windows_titled("Quenzil Preferences"), 1);
}

// Where a window is on the screen, with its frame if it has one.
GdkRectangle frame_of(GtkWidget* window) {
  GdkRectangle frame{};
  gdk_window_get_frame_extents(gtk_widget_get_window(window), &frame);
  return frame;
}

// The preferences window comes over the main window, not at the screen's
// corner, and only once its page is there: never blank.
TEST_F(GtkShellTest, ThePreferencesWindowComesOverTheMainWindowOnceDrawn) {
  shell_->show_main_window();
  ASSERT_TRUE(pump_until([&] { return main_visible(); }));
  loaded_main_view();

  ASSERT_TRUE(shell_->show_window("preferences").has_value());
  ASSERT_TRUE(pump_until([&] { return shell_->window("preferences") != nullptr; }));
  GtkWidget* preferences = shell_->window("preferences");
  WebKitWebView* view = shell_->web_view("preferences");
  ASSERT_TRUE(pump_until([&] { return gtk_widget_get_visible(preferences) != FALSE; }));
  EXPECT_FALSE(webkit_web_view_is_loading(view)) << "shown before its page was there";
  EXPECT_EQ(gtk_window_get_transient_for(GTK_WINDOW(preferences)), GTK_WINDOW(shell_->window("main")));

  const GdkRectangle main = frame_of(shell_->window("main"));
  GdkRectangle over{};
  ASSERT_TRUE(pump_until([&] {
    over = frame_of(preferences);
    return gtk_widget_get_mapped(preferences) && (over.x != 0 || over.y != 0);
  })) << "left at the screen's corner";
  EXPECT_NEAR(over.x + over.width / 2, main.x + main.width / 2, 2);
  EXPECT_NEAR(over.y + over.height / 2, main.y + main.height / 2, 2);
}

TEST_F(GtkShellTest, EveryWindowBearsTheTraysPictureAsItsIcon) {
  ASSERT_TRUE(shell_->show_window("preferences").has_value());
  ASSERT_TRUE(pump_until([&] { return shell_->window("preferences") != nullptr; }));
  for (const char* label : {"main", "preferences"}) {
    SCOPED_TRACE(label);
    GdkPixbuf* icon = gtk_window_get_icon(GTK_WINDOW(shell_->window(label)));
    ASSERT_NE(icon, nullptr);
    EXPECT_EQ(gdk_pixbuf_get_width(icon), 64);
    EXPECT_EQ(gdk_pixbuf_get_height(icon), 64);
    // The square's blue, opaque, inside its rounded corner.
    const guchar* pixel = gdk_pixbuf_read_pixels(icon) + 8 * gdk_pixbuf_get_rowstride(icon) + 8 * 4;
    EXPECT_EQ((std::vector<int>{pixel[0], pixel[1], pixel[2], pixel[3]}), (std::vector<int>{37, 99, 235, 255}));
  }
}

TEST_F(GtkShellTest, ThePagesLocalStorageOutlivesTheShellInTheDataFolder) {
  AppContext kept = context_;
  kept.web_data_dir = dir_.path() / "data" / "webview";
  const auto stored_value = [&](const std::string& body) {
    auto shell = GtkShell::create(kept, launch_at_login_, nullptr, nullptr);
    WebKitWebView* view = shell->web_view("main");
    EXPECT_TRUE(pump_until([&] { return !webkit_web_view_is_loading(view); }));
    EXPECT_TRUE(pump_until([&] { return run_in_page(view, "return document.readyState") == "\"complete\""; }));
    std::string value = run_in_page(view, body);
    shell.reset();
    while (g_main_context_iteration(nullptr, FALSE)) {
    }
    return value;
  };
  EXPECT_EQ(stored_value("localStorage.setItem('quenzil.notif.lastViewed', '1767225600000');"
                         "return localStorage.getItem('quenzil.notif.lastViewed')"),
            "\"1767225600000\"");
  EXPECT_FALSE(std::filesystem::is_empty(kept.web_data_dir));
  EXPECT_EQ(stored_value("return localStorage.getItem('quenzil.notif.lastViewed')"), "\"1767225600000\"");

  // Without a data folder nothing is kept.
  EXPECT_EQ(run_in_page(loaded_main_view(), "return localStorage.getItem('quenzil.notif.lastViewed')"), "null");
}

TEST_F(GtkShellTest, ThePageReachesTheCommandTableAndReceivesEvents) {
  WebKitWebView* view = loaded_main_view();
  EXPECT_EQ(run_in_page(view, "return window.__QUENZIL_LABEL__"), "\"main\"");
  EXPECT_EQ(run_in_page(view, "return await window.webkit.messageHandlers.quenzil.postMessage("
                              "{cmd: 'is_setup_complete', args: {}})"),
            "false");
  EXPECT_EQ(run_in_page(view, "try { await window.webkit.messageHandlers.quenzil.postMessage({cmd: 'nope', args: {}});"
                              " return 'answered'; } catch (e) { return String(e.message ?? e); }"),
            "\"Command nope not found\"");
  EXPECT_EQ(run_in_page(view, "try { await window.webkit.messageHandlers.quenzil.postMessage({op: 'execute'});"
                              " return 'answered'; } catch (e) { return String(e.message ?? e); }"),
            "\"invalid message\"");

  // From a worker thread, as the daemon sends them.
  std::thread sender([&] { ASSERT_TRUE(shell_->emit_event("sync:status_changed", R"({"state":"idle"})").has_value()); });
  sender.join();
  EXPECT_TRUE(pump_until(
      [&] { return run_in_page(view, "return window.events") == R"([["sync:status_changed",{"state":"idle"}]])"; }));
}

TEST_F(GtkShellTest, TheFolderDialogAnswersTheChosenFolderOrNull) {
  WebKitWebView* view = loaded_main_view();
  const std::string pick = "return await window.webkit.messageHandlers.quenzil.postMessage({op: 'pick_folder'})";

  const auto cancelled = start_in_page(view, pick);
  GtkWidget* chooser = await_folder_chooser();
  ASSERT_NE(chooser, nullptr);
  EXPECT_EQ(gtk_file_chooser_get_action(GTK_FILE_CHOOSER(chooser)), GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER);
  gtk_dialog_response(GTK_DIALOG(chooser), GTK_RESPONSE_CANCEL);
  ASSERT_TRUE(pump_until([&] { return cancelled->has_value(); }));
  EXPECT_EQ(**cancelled, "null");

  const std::filesystem::path folder = dir_.path() / "Chosen folder";
  std::filesystem::create_directories(folder);
  const auto chosen = start_in_page(view, pick);
  chooser = await_folder_chooser();
  ASSERT_NE(chooser, nullptr);
  ASSERT_TRUE(gtk_file_chooser_set_current_folder(GTK_FILE_CHOOSER(chooser), folder.c_str()));
  // The chooser takes the folder once it has looked it up, as a person
  // sees it before choosing "Select".
  ASSERT_TRUE(pump_until([&] {
    char* selected = gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(chooser));
    const bool there = selected != nullptr && folder == selected;
    g_free(selected);
    return there;
  }));
  gtk_dialog_response(GTK_DIALOG(chooser), GTK_RESPONSE_ACCEPT);
  ASSERT_TRUE(pump_until([&] { return chosen->has_value(); }));
  EXPECT_EQ(**chosen, "\"" + folder.string() + "\"");
}

TEST_F(GtkShellTest, AnAddressOpensInTheBrowserTheShellHolds) {
  const std::string url = "https://drive.example/sso?a=1&b=two words";
  ASSERT_TRUE(shell_->open_url(url));
  ASSERT_TRUE(::quenzil::testkit::await_file(dir_.path() / "opened"));
  EXPECT_EQ(base::read_whole_file(base::posix_file_system(), dir_.path() / "opened").value_or("<not run>"),
            url + "\n");
}

TEST_F(GtkShellTest, ThePageRunsUnderItsPolicyAndCannotNavigateAway) {
  WebKitWebView* view = loaded_main_view();
  EXPECT_EQ(run_in_page(view, "return document.title"), "\"test page\"");  // the inline script did not run
  EXPECT_EQ(run_in_page(view, "try { return eval('1 + 1'); } catch (e) { return 'refused'; }"), "\"refused\"");
  run_in_page(view, "window.location.href = 'http://127.0.0.1:9/'; return 0");
  while (g_main_context_iteration(nullptr, FALSE)) {
  }
  EXPECT_TRUE(is_app_origin(webkit_web_view_get_uri(view)));
  EXPECT_EQ(run_in_page(view, "return location.origin + ' ' + typeof window.__quenzil_emit"), "\"quenzil://app function\"");
}

TEST_F(GtkShellTest, ScreenshotOfTheMainWindow) {
  shell_->show_main_window();
  WebKitWebView* view = loaded_main_view();
  ASSERT_TRUE(pump_until([&] { return main_visible(); }));
  EXPECT_GE(save_snapshot(view, "main-window.png"), 720);
}

TEST_F(GtkShellTest, TheProgramShowsItsBuiltInterface) {
  const auto page = embedded_assets().lookup("/index.html");
  ASSERT_TRUE(page.has_value());
  ASSERT_NE(page->bytes.find("./assets/index.js"), std::string::npos)
      << "the program holds the placeholder page: the web interface needs Node.js and `npm ci` in desktop/app/ui";
  const AppContext program = build_context(embedded_assets());
  auto shell = GtkShell::create(program, launch_at_login_, nullptr, nullptr);
  shell->attach_state(&state_);
  shell->show_main_window();
  GtkWidget* main = shell->window("main");
  ASSERT_TRUE(pump_until([&] { return gtk_widget_get_visible(main) != FALSE; }));
  WebKitWebView* view = shell->web_view("main");
  // Not set up: the interface asks the command table and shows the wizard.
  EXPECT_TRUE(pump_until([&] {
    return run_in_page(view, "return document.body.innerText.includes('Connect your account')") == "true";
  }));
  EXPECT_EQ(run_in_page(view, "return document.querySelector('#server')?.value ?? null"), "\"https://\"");

  EXPECT_GE(save_snapshot(view, "main-window-interface.png"), 720);
  shell->attach_state(nullptr);
}

TEST(QuenzilProgram, WithoutADisplayEndsWithTheFatalCode) {
  ::quenzil::testkit::TempDir home;
  const auto result = ::quenzil::testkit::run_process(
      "/usr/bin/env", {"-u", "DISPLAY", "-u", "WAYLAND_DISPLAY", "HOME=" + home.path().string(),
                       "XDG_DATA_HOME=" + (home.path() / "data").string(),
                       "XDG_CONFIG_HOME=" + (home.path() / "config").string(), QUENZIL_PROGRAM});
  EXPECT_EQ(result.exit_code, 101);
  EXPECT_NE(result.err.find("error while building Quenzil"), std::string::npos) << result.err;
}

}  // namespace
}  // namespace quenzil::app
