/*
 * Shows the tray icon on the Linux desktop through libayatana-appindicator. create makes a private
 * folder, writes the first PNG and builds the GTK menu with one activate handler per entry, then
 * makes an indicator that loads pictures by full file path. set_image, set_tooltip and
 * set_item_label may be called from any thread. They write pictures under icons_mutex_ and hand
 * widget changes to on_main_thread, which runs the apply_* methods on the thread that created the
 * tray. Widgets owns the GTK objects and the folder and is destroyed on that same thread;
 * build_tray retries in a fallback folder when the preferred one cannot be used.
 */
#include "app/src/tray_indicator/app_indicator_tray.h"

#include <libayatana-appindicator/app-indicator.h>
#include <stdlib.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <map>
#include <set>
#include <thread>

#include <fmt/format.h>

#include "app/src/paths/paths.h"
#include "app/src/tray/png_image.h"
#include "base/files.h"
#include "base/log/log.h"
#include "base/rt/mutex.h"

namespace quenzil::app {

namespace {

constexpr const char* kTarget = "quenzil_tauri_lib::tray";

// For example, Syncing at frame 3 gives "quenzil-tray-syncing-3", as the tests expect; the whole
// name is lowercased.
std::string icon_name_for(TrayIconState state, uint8_t frame) {
  std::string name = fmt::format("quenzil-tray-{}-{}", tray_state_name(state), frame);
  for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return name;
}

// Runs one posted piece of work on the main context and frees it.
gboolean run_posted(gpointer data) {
  (*static_cast<std::function<void()>*>(data))();
  // One shot: the source is removed after it runs, and GLib then calls free_posted on the data.
  return G_SOURCE_REMOVE;
}

void free_posted(gpointer data) { delete static_cast<std::function<void()>*>(data); }

// Queues work on the default main context at default priority. The source holds a heap copy of
// work, which free_posted deletes; the unref after attach leaves the context as the source's only
// owner.
void post_to_main_context(std::function<void()> work) {
  GSource* source = g_idle_source_new();
  g_source_set_priority(source, G_PRIORITY_DEFAULT);
  g_source_set_callback(source, run_posted, new std::function<void()>(std::move(work)), free_posted);
  g_source_attach(source, nullptr);
  g_source_unref(source);
}

// Data for each item's activate handler; the weak pointer makes a click arriving after the tray is
// gone do nothing.
struct ItemChoice {
  std::weak_ptr<AppIndicatorTray> tray;
  std::string id;
};

// Only a lost or missing host is logged, and the log is throttled; a host connecting is not
// logged.
void on_host_changed(AppIndicator*, gboolean connected, gpointer) {
  if (!connected) {
    QZ_LOG_WARN_THROTTLED(kTarget, "tray: no notification-area host answers; the icon is not shown");
  }
}

}  // namespace

// Holds the GTK objects and the icon folder apart from the tray, so the destructor can move their
// release to the main thread.
struct AppIndicatorTray::Widgets {
  std::thread::id main_thread;
  AppIndicator* indicator = nullptr;
  GtkWidget* menu = nullptr;       // referenced by us
  GtkWidget* text_line = nullptr;  // owned by the menu
  std::map<std::string, GtkWidget*, std::less<>> items;  // owned by the menu
  std::filesystem::path folder;

  // Removes the folder with every picture in it; the error is ignored so destruction never throws.
  ~Widgets() {
    if (indicator) g_object_unref(indicator);
    if (menu) g_object_unref(menu);
    std::error_code ignored;
    if (!folder.empty()) std::filesystem::remove_all(folder, ignored);
  }
};

base::Result<std::shared_ptr<AppIndicatorTray>> AppIndicatorTray::create(const std::filesystem::path& icon_parent,
                                                                         std::function<void(std::string_view)> on_item) {
  // mkdtemp replaces the XXXXXX in place and makes the folder with mode 0700; on failure the errno
  // text goes into the error, for example "No such file or directory" when the parent is missing.
  std::string pattern = (icon_parent / "quenzil-tray-XXXXXX").string();
  if (::mkdtemp(pattern.data()) == nullptr) {
    return std::unexpected(base::Error(fmt::format("creating the tray icon folder under {} failed: {}",
                                                   icon_parent.string(), std::strerror(errno))));
  }
  // The constructor is private, which std::make_shared cannot reach.
  std::shared_ptr<AppIndicatorTray> tray(new AppIndicatorTray());
  tray->icon_folder_ = pattern;
  {
    rt::MutexLock lock(tray->icons_mutex_);  // nobody else has the tray yet; the lock costs nothing
    // Idle frame 0 is marked as written up front because it is written just below; set_image then
    // never writes it again.
    tray->icons_written_.insert(icon_name_for(TrayIconState::kIdle, 0));
  }
  tray->on_item_ = std::move(on_item);
  tray->widgets_ = std::make_unique<Widgets>();
  Widgets& w = *tray->widgets_;
  // The creating thread counts as the main thread: on_main_thread and the destructor compare
  // against this id.
  w.main_thread = std::this_thread::get_id();
  // From here on, an early error return drops the tray on this thread, and ~Widgets removes the
  // folder it made.
  w.folder = tray->icon_folder_;

  const TrayIconState first = TrayIconState::kIdle;
  const std::string first_name = icon_name_for(first, 0);
  const auto png = encode_png_rgba(kTrayIconSize, kTrayIconSize, render_tray_icon(first, 0));
  if (!png) return std::unexpected(png.error().wrap("writing the tray icon failed"));
  if (auto written = base::write_file_atomically(base::posix_file_system(), tray->icon_file(first_name), *png);
      !written) {
    return std::unexpected(written.error().wrap("writing the tray icon failed"));
  }

  w.menu = gtk_menu_new();
  // Takes the floating reference, which ~Widgets drops.
  g_object_ref_sink(w.menu);
  w.text_line = gtk_menu_item_new_with_label("Quenzil");
  // The text line is made insensitive so it cannot be chosen.
  gtk_widget_set_sensitive(w.text_line, FALSE);
  gtk_menu_shell_append(GTK_MENU_SHELL(w.menu), w.text_line);
  gtk_menu_shell_append(GTK_MENU_SHELL(w.menu), gtk_separator_menu_item_new());
  // Separators get no id and no entry in items.
  for (const TrayMenuEntry& entry : tray_menu_entries()) {
    if (entry.is_separator()) {
      gtk_menu_shell_append(GTK_MENU_SHELL(w.menu), gtk_separator_menu_item_new());
      continue;
    }
    const std::string label(entry.label);
    GtkWidget* item = gtk_menu_item_new_with_label(label.c_str());
    g_signal_connect_data(
        item, "activate",
        G_CALLBACK(+[](GtkMenuItem*, gpointer data) {
          const auto* choice = static_cast<const ItemChoice*>(data);
          if (auto owner = choice->tray.lock(); owner && owner->on_item_) owner->on_item_(choice->id);
        }),
        new ItemChoice{tray, std::string(entry.id)},
        [](gpointer data, GClosure*) { delete static_cast<ItemChoice*>(data); }, GConnectFlags{});
    gtk_menu_shell_append(GTK_MENU_SHELL(w.menu), item);
    // items maps entry ids to widgets for labels, activation and the middle-click target; emplace
    // keeps the first widget if an id repeats.
    w.items.emplace(std::string(entry.id), item);
  }
  gtk_widget_show_all(w.menu);

  const std::string id(kTrayIconId);
  // Icons are named by their whole file path, never by a theme path: the
  // library's stand-in icon for desktops without a host (an XEmbed status
  // icon) reads past the end of the theme's search path when one is set,
  // and the program crashed at the first icon change on such a desktop.
  const std::string first_file = tray->icon_file(first_name).string();
  w.indicator = app_indicator_new(id.c_str(), first_file.c_str(), APP_INDICATOR_CATEGORY_APPLICATION_STATUS);
  g_signal_connect(w.indicator, APP_INDICATOR_SIGNAL_CONNECTION_CHANGED, G_CALLBACK(on_host_changed), nullptr);
  app_indicator_set_title(w.indicator, "Quenzil");
  app_indicator_set_icon_full(w.indicator, first_file.c_str(), std::string(tray_state_name(first)).c_str());
  app_indicator_set_menu(w.indicator, GTK_MENU(w.menu));
  // at() throws if no entry has the id "open".
  app_indicator_set_secondary_activate_target(w.indicator, w.items.at("open"));
  app_indicator_set_status(w.indicator, APP_INDICATOR_STATUS_ACTIVE);
  return tray;
}

AppIndicatorTray::~AppIndicatorTray() {
  // widgets_ is null once it has been moved into posted work; then there is nothing to release.
  if (!widgets_) return;
  if (std::this_thread::get_id() == widgets_->main_thread) {
    widgets_.reset();
  } else {
    // The last holder was a worker thread: GTK objects go on the main thread.
    post_to_main_context([widgets = std::shared_ptr<Widgets>(std::move(widgets_))] { (void)widgets; });
  }
}

void AppIndicatorTray::on_main_thread(std::function<void(AppIndicatorTray&)> work) {
  // On the main thread the work runs at once, so callers there see the change without running the
  // loop.
  if (std::this_thread::get_id() == widgets_->main_thread) {
    work(*this);
    return;
  }
  // The posted closure holds only a weak pointer, so queued work does not keep the tray alive and
  // is skipped once the tray is gone.
  post_to_main_context([weak = weak_from_this(), work = std::move(work)] {
    if (auto tray = weak.lock()) work(*tray);
  });
}

bool AppIndicatorTray::set_image(TrayIconState state, uint8_t frame, const TrayIconImage& image) {
  const std::string name = icon_name_for(state, frame);
  const std::filesystem::path file = icon_file(name);
  {
    // The set lists pictures already on disk, so each state and frame is encoded and written at
    // most once; the lock stops two threads from writing the same file at the same time.
    rt::MutexLock lock(icons_mutex_);
    if (!icons_written_.contains(name)) {
      const auto png = encode_png_rgba(kTrayIconSize, kTrayIconSize, image);
      if (!png || !base::write_file_atomically(base::posix_file_system(), file, *png)) {
        QZ_LOG_WARN_THROTTLED(kTarget, "tray: writing the icon {} failed", file.string());
        // On failure nothing is posted and the shown picture stays as it was; the warning is
        // throttled.
        return false;
      }
      // Recorded only after a successful write, so a failed picture is tried again on the next
      // call.
      icons_written_.insert(name);
    }
  }
  // The path and description are copied into the closure so they outlive this call when it is
  // posted.
  on_main_thread([file = file.string(), description = std::string(tray_state_name(state))](AppIndicatorTray& tray) {
    tray.apply_image(file, description);
  });
  return true;
}

bool AppIndicatorTray::set_tooltip(std::string_view text) {
  on_main_thread([text = std::string(text)](AppIndicatorTray& tray) { tray.apply_tooltip(text); });
  // Returns true at once, because the change may only have been queued.
  return true;
}

void AppIndicatorTray::set_item_label(std::string_view item_id, std::string_view label) {
  on_main_thread([id = std::string(item_id), label = std::string(label)](AppIndicatorTray& tray) {
    tray.apply_label(id, label);
  });
}

void AppIndicatorTray::apply_image(const std::string& file, const std::string& description) {
  app_indicator_set_icon_full(widgets_->indicator, file.c_str(), description.c_str());
}

void AppIndicatorTray::apply_tooltip(const std::string& text) {
  app_indicator_set_title(widgets_->indicator, text.c_str());
  gtk_menu_item_set_label(GTK_MENU_ITEM(widgets_->text_line), text.c_str());
}

void AppIndicatorTray::apply_label(const std::string& item_id, const std::string& label) {
  // Unknown ids are ignored.
  if (const auto item = widgets_->items.find(item_id); item != widgets_->items.end()) {
    gtk_menu_item_set_label(GTK_MENU_ITEM(item->second), label.c_str());
  }
}

std::string AppIndicatorTray::title() const {
  const gchar* title = app_indicator_get_title(widgets_->indicator);
  return title ? title : "";
}

std::filesystem::path AppIndicatorTray::icon_file(std::string_view name) const {
  return icon_folder_ / fmt::format("{}.png", name);
}

std::string AppIndicatorTray::icon_shown() const {
  const gchar* icon = app_indicator_get_icon(widgets_->indicator);
  return icon ? icon : "";
}

std::vector<std::string> AppIndicatorTray::menu_lines() const {
  std::vector<std::string> lines;
  // The returned list is new but does not hold references to the widgets; only the list itself is
  // freed below.
  GList* children = gtk_container_get_children(GTK_CONTAINER(widgets_->menu));
  for (GList* child = children; child != nullptr; child = child->next) {
    GtkWidget* widget = GTK_WIDGET(child->data);
    if (GTK_IS_SEPARATOR_MENU_ITEM(widget)) {
      lines.emplace_back();
    } else {
      const gchar* label = gtk_menu_item_get_label(GTK_MENU_ITEM(widget));
      lines.emplace_back(label ? label : "");
    }
  }
  g_list_free(children);
  return lines;
}

void AppIndicatorTray::activate_item(std::string_view item_id) {
  if (const auto item = widgets_->items.find(item_id); item != widgets_->items.end()) {
    // Emits the activate signal, which runs the same handler a click does, synchronously.
    gtk_menu_item_activate(GTK_MENU_ITEM(item->second));
  }
}

TrayIconPlaces tray_icon_places(const std::filesystem::path& data_dir) {
  TrayIconPlaces places{.preferred = {}, .fallback = data_dir / "tray"};
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  // Only an absolute path is taken; an unset, empty or relative value falls back to the temporary
  // folder.
  if (runtime != nullptr && runtime[0] == '/') {
    places.preferred = runtime;
  } else {
    std::error_code error;
    std::filesystem::path temp = std::filesystem::temp_directory_path(error);
    // /tmp is used when the system's temporary folder cannot be found.
    places.preferred = error ? std::filesystem::path("/tmp") : temp;
  }
  return places;
}

base::Result<std::shared_ptr<AppIndicatorTray>> build_tray(const AppState& state, TrayActions actions,
                                                           const TrayIconPlaces& places) {
  // The handler reaches the tray through a weak pointer: the tray owns the
  // handler, which must not keep it alive.
  auto tray_slot = std::make_shared<std::weak_ptr<AppIndicatorTray>>();
  auto on_item = [state, actions = std::move(actions), tray_slot](std::string_view item_id) {
    if (auto tray = tray_slot->lock()) on_tray_menu_item(item_id, state, *tray, actions);
  };
  auto tray = AppIndicatorTray::create(places.preferred, on_item);
  if (!tray) {
    QZ_LOG_WARN(kTarget, "{}; the tray pictures go under {}", tray.error().message(), places.fallback.string());
    // The fallback folder is made private before the second try; if that fails, its error is
    // returned and the first error appears only in the warning.
    if (base::Status made = ensure_private_dir(base::posix_file_system(), places.fallback); !made) {
      return std::unexpected(made.error());
    }
    tray = AppIndicatorTray::create(places.fallback, std::move(on_item));
  }
  // The slot is filled only after creation succeeds; until then on_item finds no tray and does
  // nothing.
  if (tray) *tray_slot = *tray;
  return tray;
}

}  // namespace quenzil::app
