// quenzil-driven: the window program with a driver for its pages, built with
// the tests only (never for users), for the window's end-to-end test. It is
// the real program (run_app with its command line: data folder, guard,
// tray, start-up, sessions) plus a thread that reads requests from standard
// input, one a line, carries each to the main thread and answers it on
// standard output as one JSON line, in order:
//   eval BODY           runs BODY as an async function in the page of
//                       "main": {"value": RESULT} or {"error": TEXT}
//   choose-folder PATH  waits for the folder dialog and chooses PATH there:
//                       {"chosen": PATH}, or {"error": TEXT}
//   snapshot FILE       saves what "main" shows as a PNG: {"saved": FILE}
//   screen FILE         saves the whole screen as a PNG: {"saved": FILE}
// The program logs to its log file as usual; standard output is the
// driver's alone.
#include <cairo.h>
#include <gtk/gtk.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>
#include <webkit2/webkit2.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

#include <nlohmann/json.hpp>

#include "app/src/window/gtk_shell.h"
#include "app/src/window/main_thread.h"
#include "app/src/window/run_app.h"

namespace {

using quenzil::app::GtkShell;
using Json = nlohmann::json;
using Reply = std::function<void(Json)>;

// How long choose-folder waits for the dialog and its folder, and eval for
// the page to load.
constexpr guint kDialogWaitMs = 60'000;

void eval_loaded(WebKitWebView* view, const std::string& body, Reply reply) {
  auto* pending = new Reply(std::move(reply));
  webkit_web_view_call_async_javascript_function(
      view, body.c_str(), -1, nullptr, nullptr, nullptr, nullptr,
      [](GObject* source, GAsyncResult* result, gpointer data) {
        std::unique_ptr<Reply> answer(static_cast<Reply*>(data));
        GError* error = nullptr;
        JSCValue* value =
            webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(source), result, &error);
        if (value == nullptr) {
          (*answer)(Json{{"error", error != nullptr ? error->message : "failed"}});
          if (error != nullptr) g_error_free(error);
          return;
        }
        char* json = jsc_value_to_json(value, 0);
        Json parsed = json != nullptr ? Json::parse(json, nullptr, false) : Json();
        g_free(json);
        g_object_unref(value);
        (*answer)(Json{{"value", parsed.is_discarded() ? Json() : parsed}});
      },
      pending);
}

// Runs the script once the page has loaded: a script started while the
// page still loads would go with the document it ran in.
struct LoadedPage {
  std::weak_ptr<GtkShell> shell;
  std::string body;
  Reply reply;
  gint64 give_up_us;

  static gboolean step(gpointer data) {
    auto* page = static_cast<LoadedPage*>(data);
    auto shell = page->shell.lock();
    WebKitWebView* view = shell ? shell->web_view("main") : nullptr;
    if (view == nullptr || g_get_monotonic_time() > page->give_up_us) {
      page->reply(Json{{"error", "the page of main never loaded"}});
    } else if (webkit_web_view_is_loading(view)) {
      return G_SOURCE_CONTINUE;
    } else {
      eval_loaded(view, page->body, std::move(page->reply));
    }
    delete page;
    return G_SOURCE_REMOVE;
  }
};

void eval_in_page(const std::shared_ptr<GtkShell>& shell, const std::string& body, Reply reply) {
  auto* page = new LoadedPage{shell, body, std::move(reply), g_get_monotonic_time() + kDialogWaitMs * 1000};
  if (LoadedPage::step(page) == G_SOURCE_CONTINUE) g_timeout_add(20, &LoadedPage::step, page);
}

void save_png(cairo_surface_t* surface, const std::string& file, const Reply& reply) {
  const bool saved = surface != nullptr && cairo_surface_write_to_png(surface, file.c_str()) == CAIRO_STATUS_SUCCESS;
  reply(saved ? Json{{"saved", file}} : Json{{"error", "could not save " + file}});
}

void snapshot_page(GtkShell& shell, const std::string& file, Reply reply) {
  WebKitWebView* view = shell.web_view("main");
  if (view == nullptr) return reply(Json{{"error", "no window main"}});
  struct Job {
    std::string file;
    Reply reply;
  };
  webkit_web_view_get_snapshot(
      view, WEBKIT_SNAPSHOT_REGION_VISIBLE, WEBKIT_SNAPSHOT_OPTIONS_NONE, nullptr,
      [](GObject* source, GAsyncResult* result, gpointer data) {
        std::unique_ptr<Job> job(static_cast<Job*>(data));
        cairo_surface_t* shot = webkit_web_view_get_snapshot_finish(WEBKIT_WEB_VIEW(source), result, nullptr);
        save_png(shot, job->file, job->reply);
        if (shot != nullptr) cairo_surface_destroy(shot);
      },
      new Job{file, std::move(reply)});
}

void snapshot_screen(const std::string& file, const Reply& reply) {
  GdkWindow* root = gdk_get_default_root_window();
  GdkPixbuf* picture =
      gdk_pixbuf_get_from_window(root, 0, 0, gdk_window_get_width(root), gdk_window_get_height(root));
  if (picture == nullptr) return reply(Json{{"error", "could not read the screen"}});
  GError* error = nullptr;
  const bool saved = gdk_pixbuf_save(picture, file.c_str(), "png", &error, nullptr);
  g_object_unref(picture);
  if (error != nullptr) g_error_free(error);
  reply(saved ? Json{{"saved", file}} : Json{{"error", "could not save " + file}});
}

// The folder dialog on screen, or null.
GtkFileChooser* visible_folder_dialog() {
  GList* toplevels = gtk_window_list_toplevels();
  GtkFileChooser* found = nullptr;
  for (GList* at = toplevels; at != nullptr; at = at->next) {
    auto* widget = static_cast<GtkWidget*>(at->data);
    if (GTK_IS_FILE_CHOOSER_DIALOG(widget) && gtk_widget_get_visible(widget)) found = GTK_FILE_CHOOSER(widget);
  }
  g_list_free(toplevels);
  return found;
}

// Looks for the dialog, then for the folder to be taken, each time the
// main loop is idle, until the bound.
struct FolderChoice {
  std::string path;
  Reply reply;
  gint64 give_up_us;
  bool folder_set = false;

  static gboolean step(gpointer data) {
    auto* choice = static_cast<FolderChoice*>(data);
    if (g_get_monotonic_time() > choice->give_up_us) {
      choice->reply(Json{{"error", "no folder dialog took " + choice->path}});
      delete choice;
      return G_SOURCE_REMOVE;
    }
    GtkFileChooser* dialog = visible_folder_dialog();
    if (dialog == nullptr) return G_SOURCE_CONTINUE;
    if (!choice->folder_set) {
      choice->folder_set = gtk_file_chooser_set_current_folder(dialog, choice->path.c_str()) != FALSE;
      return G_SOURCE_CONTINUE;
    }
    // The chooser takes the folder once it has looked it up, as a person
    // sees it before choosing "Select".
    char* selected = gtk_file_chooser_get_filename(dialog);
    const bool taken = selected != nullptr && choice->path == selected;
    g_free(selected);
    if (!taken) return G_SOURCE_CONTINUE;
    gtk_dialog_response(GTK_DIALOG(dialog), GTK_RESPONSE_ACCEPT);
    choice->reply(Json{{"chosen", choice->path}});
    delete choice;
    return G_SOURCE_REMOVE;
  }
};

void choose_folder(const std::string& path, Reply reply) {
  auto* choice = new FolderChoice{path, std::move(reply), g_get_monotonic_time() + kDialogWaitMs * 1000};
  g_timeout_add(20, &FolderChoice::step, choice);
}

void run_request(const std::weak_ptr<GtkShell>& weak, const std::string& line, Reply reply) {
  const size_t space = line.find(' ');
  const std::string word = line.substr(0, space);
  const std::string rest = space == std::string::npos ? "" : line.substr(space + 1);
  auto shell = weak.lock();
  if (!shell) return reply(Json{{"error", "the program is ending"}});
  if (word == "eval") return eval_in_page(shell, rest, std::move(reply));
  if (word == "choose-folder") return choose_folder(rest, std::move(reply));
  if (word == "snapshot") return snapshot_page(*shell, rest, std::move(reply));
  if (word == "screen") return snapshot_screen(rest, reply);
  reply(Json{{"error", "unknown request " + word}});
}

// Reads standard input until it ends or stop() is called.
class Driver {
 public:
  void start(std::weak_ptr<GtkShell> shell) {
    thread_ = std::thread([this, shell = std::move(shell)] { serve(shell); });
  }
  void stop() {
    stopping_ = true;
    const uint64_t one = 1;
    (void)::write(wake_, &one, sizeof one);
    if (thread_.joinable()) thread_.join();
    ::close(wake_);
  }

 private:
  // The next line of standard input; none once it ended or stop() came.
  std::optional<std::string> next_line() {
    std::string line;
    for (;;) {
      if (const size_t end = buffered_.find('\n'); end != std::string::npos) {
        line = buffered_.substr(0, end);
        buffered_.erase(0, end + 1);
        return line;
      }
      pollfd fds[2] = {{STDIN_FILENO, POLLIN, 0}, {wake_, POLLIN, 0}};
      if (::poll(fds, 2, -1) < 0 || (fds[1].revents & POLLIN) != 0) return std::nullopt;
      char chunk[4096];
      const ssize_t got = ::read(STDIN_FILENO, chunk, sizeof chunk);
      if (got <= 0) return std::nullopt;
      buffered_.append(chunk, static_cast<size_t>(got));
    }
  }

  void serve(const std::weak_ptr<GtkShell>& shell) {
    while (auto line = next_line()) {
      auto answered = std::make_shared<std::promise<Json>>();
      std::future<Json> answer = answered->get_future();
      quenzil::app::run_on_main_thread([shell, line = *line, answered] {
        run_request(shell, line, [answered](Json reply) { answered->set_value(std::move(reply)); });
      });
      // A request the main loop never ran (the program ended first) is
      // given up at stop().
      while (answer.wait_for(std::chrono::milliseconds(50)) != std::future_status::ready) {
        if (stopping_) return;
      }
      const std::string text = answer.get().dump() + "\n";
      std::fwrite(text.data(), 1, text.size(), stdout);
      std::fflush(stdout);
    }
  }

  int wake_ = ::eventfd(0, EFD_CLOEXEC);
  std::atomic<bool> stopping_ = false;
  std::string buffered_;
  std::thread thread_;
};

}  // namespace

int main(int argc, char** argv) {
  Driver driver;
  const int code = quenzil::app::run_app(
      argc, argv, quenzil::app::ProgramHooks{.on_running = [&](std::shared_ptr<GtkShell> shell) {
        driver.start(shell);
      }});
  driver.stop();
  return code;
}
