// The tray icon: an application indicator loaded at run time (it speaks StatusNotifierItem and
// dbusmenu to the desktop's tray host, and draws an XEmbed icon where there is no host), or a
// plain status icon where no indicator library is installed. Above the menu's own entries it
// shows the state the core decided; every change of it reaches the desktop over the bus, so only
// what differs from the last drawing is touched.
#include <dlfcn.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>
#include <system_error>
#include <utility>

#include "app_log/logging.hpp"
#include "monitors/tray_state.hpp"
#include "platform/glib_error.hpp"
#include "shell/desktop/web_window.hpp"
#include "storage/atomic_file.hpp"

namespace shell {
namespace {

constexpr const char* INDICATOR_LIBRARIES[] = {"libayatana-appindicator3.so.1",
                                               "libappindicator3.so.1"};
constexpr const char* ICON_RESOURCE = "/org/vornhub/shell/icons/128x128.png";
constexpr const char* ATTENTION_RESOURCE = "/org/vornhub/shell/icons/attention-128x128.png";
constexpr const char* ICON_NAME = "vornhub-tray";
constexpr const char* ATTENTION_NAME = "vornhub-tray-attention";
constexpr const char* TARGET = "vornhub::tray";
constexpr int CATEGORY_APPLICATION_STATUS = 0;
constexpr int STATUS_ACTIVE = 1;
constexpr int STATUS_ATTENTION = 2;

using IndicatorNew = void* (*)(const char*, const char*, int);
using IndicatorSetStatus = void (*)(void*, int);
using IndicatorSetMenu = void (*)(void*, GtkMenu*);
using IndicatorSetIcon = void (*)(void*, const char*, const char*);
using IndicatorSetTitle = void (*)(void*, const char*);

struct Indicator {
  IndicatorNew create = nullptr;
  IndicatorSetStatus set_status = nullptr;
  IndicatorSetMenu set_menu = nullptr;
  // Older libraries lack these three; the tray then only switches its status.
  IndicatorSetIcon set_icon = nullptr;
  IndicatorSetIcon set_attention_icon = nullptr;
  IndicatorSetTitle set_title = nullptr;
};

// The tray lives as long as the process.
struct Tray {
  GtkWidget* menu = nullptr;
  GObject* object = nullptr;
  Indicator indicator;
  void* indicator_handle = nullptr;       // null when the tray is a status icon
  std::string icon_file, attention_file;  // the indicator's icons, named by file
  GdkPixbuf* attention_pixbuf = nullptr;
  std::vector<GtkWidget*> state_items;  // the state's lines above the menu's own entries
  std::vector<std::pair<std::string, GtkWidget*>> own_items;  // the menu's own entries, by id
  std::optional<tray_state::TrayView> drawn;
  // What the indicator was last given: each call of the library redraws its icon (in the XEmbed
  // fallback by reading and scaling the icon file), so only a change is sent.
  int status = STATUS_ACTIVE;
  std::optional<std::string> attention_text, icon_title;
};
Tray tray;

bool load_indicator(Indicator& out) {
  for (const char* name : INDICATOR_LIBRARIES) {
    void* lib = dlopen(name, RTLD_NOW | RTLD_LOCAL);
    if (lib == nullptr) continue;
    out.create = reinterpret_cast<IndicatorNew>(dlsym(lib, "app_indicator_new"));
    out.set_status = reinterpret_cast<IndicatorSetStatus>(dlsym(lib, "app_indicator_set_status"));
    out.set_menu = reinterpret_cast<IndicatorSetMenu>(dlsym(lib, "app_indicator_set_menu"));
    out.set_icon = reinterpret_cast<IndicatorSetIcon>(dlsym(lib, "app_indicator_set_icon_full"));
    out.set_attention_icon =
        reinterpret_cast<IndicatorSetIcon>(dlsym(lib, "app_indicator_set_attention_icon_full"));
    out.set_title = reinterpret_cast<IndicatorSetTitle>(dlsym(lib, "app_indicator_set_title"));
    if (out.create != nullptr && out.set_status != nullptr && out.set_menu != nullptr) {
      return true;  // the library stays loaded for the life of the process
    }
    dlclose(lib);
  }
  return false;
}

// Whether `target` already holds exactly these bytes, as it does from the second start on.
bool holds(const std::filesystem::path& target, const std::uint8_t* data, gsize size) {
  gchar* contents = nullptr;
  gsize length = 0;
  if (!g_file_get_contents(target.c_str(), &contents, &length, nullptr)) return false;
  const bool same = length == size && std::memcmp(contents, data, size) == 0;
  g_free(contents);
  return same;
}

// Runs before the window shows: a file already right is left alone, and a new one is only
// renamed into place, not synced to disk (one lost in a crash is written again at the next start).
Status write_icon_file(GBytes* bytes, const std::filesystem::path& dir,
                       const std::filesystem::path& target) {
  gsize size = 0;
  const auto* data = static_cast<const std::uint8_t*>(g_bytes_get_data(bytes, &size));
  if (holds(target, data, size)) return success();
  std::error_code ec;
  std::filesystem::create_directories(dir, ec);
  if (ec) return Error{dir.string() + ": " + ec.message()};
  return storage::write_file_atomic(target, {data, size}, 0644, storage::Sync::ReplaceOnly);
}

struct IconFiles {
  std::filesystem::path normal, attention;
};

Status write_icon_files(const std::filesystem::path& dir, const IconFiles& files) {
  for (const auto& [resource, target] :
       {std::pair{ICON_RESOURCE, files.normal}, std::pair{ATTENTION_RESOURCE, files.attention}}) {
    GBytes* bytes = g_resources_lookup_data(resource, G_RESOURCE_LOOKUP_FLAGS_NONE, nullptr);
    if (bytes == nullptr) return Error{std::string(resource) + " is missing from the program"};
    auto written = write_icon_file(bytes, dir, target);
    g_bytes_unref(bytes);
    if (!written) return written;
  }
  return success();
}

// The indicator names its icons by file, so the default window icon and its attention variant are
// written where the tray host can read them: the cache directory, else the per-user runtime
// directory.
Result<IconFiles> write_icons(App& app) {
  std::vector<std::filesystem::path> dirs;
  if (auto cache = app.resolve_dir(host::Dir::AppCache)) dirs.push_back(*cache / "tray");
  if (const char* run = std::getenv("XDG_RUNTIME_DIR"); run != nullptr && *run == '/') {
    dirs.push_back(std::filesystem::path(run) / config::IDENTIFIER / "tray");
  }
  std::string failures;
  for (const auto& dir : dirs) {
    const IconFiles files{dir / (std::string(ICON_NAME) + ".png"),
                          dir / (std::string(ATTENTION_NAME) + ".png")};
    auto written = write_icon_files(dir, files);
    if (written) return files;
    failures += (failures.empty() ? "" : "; ") + written.error();
  }
  return Error{"cannot write the tray icon (" + failures + ")"};
}

struct MenuBinding {
  App* app;
  std::string id;
};

void on_item_activate(GtkMenuItem*, gpointer data) {
  auto* binding = static_cast<MenuBinding*>(data);
  binding->app->tray_menu_chosen(binding->id);
}

void free_binding(gpointer data, GClosure*) {
  delete static_cast<MenuBinding*>(data);
}

// A label shown as written. Given as a mnemonic label with its underscores doubled: the menu's
// exporter doubles a plain label's underscores itself, with a regular expression it compiles for
// every item it reads, and so every start loaded the expression engine for the tray's few words.
std::string as_written(const std::string& text) {
  std::string escaped;
  escaped.reserve(text.size());
  for (const char c : text) {
    escaped += c;
    if (c == '_') escaped += '_';
  }
  return escaped;
}

GtkWidget* menu_item(App& app, const TrayMenuItem& item) {
  GtkWidget* widget = item.id.empty()
                          ? gtk_separator_menu_item_new()
                          : gtk_menu_item_new_with_mnemonic(as_written(item.label).c_str());
  if (!item.id.empty()) {
    g_signal_connect_data(widget, "activate", G_CALLBACK(on_item_activate),
                          new MenuBinding{&app, item.id}, free_binding, GConnectFlags{});
  }
  return widget;
}

GtkWidget* build_menu(App& app, const std::vector<TrayMenuItem>& items) {
  GtkWidget* menu = gtk_menu_new();
  for (const auto& item : items) {
    GtkWidget* widget = menu_item(app, item);
    if (!item.id.empty()) tray.own_items.emplace_back(item.id, widget);
    gtk_menu_shell_append(GTK_MENU_SHELL(menu), widget);
  }
  gtk_widget_show_all(menu);
  return menu;
}

// A line that tells and cannot be chosen.
GtkWidget* state_line(const std::string& text) {
  GtkWidget* widget = gtk_menu_item_new_with_mnemonic(as_written(text).c_str());
  gtk_widget_set_sensitive(widget, FALSE);
  return widget;
}

// Replaces the state's lines at the top of the menu: the status, one line per warning, the found
// update (which shows the window), then a separator before the menu's own entries. The indicator
// sends the new layout to the tray host once per change of the menu.
void draw_state_lines(App& app, const tray_state::TrayView& view) {
  for (GtkWidget* widget : tray.state_items) gtk_widget_destroy(widget);
  tray.state_items.clear();
  tray.state_items.push_back(state_line(view.status));
  for (const auto& warning : view.warnings) tray.state_items.push_back(state_line(warning));
  if (view.update) {
    tray.state_items.push_back(menu_item(app, {std::string(TRAY_UPDATE_ITEM), *view.update}));
  }
  tray.state_items.push_back(gtk_separator_menu_item_new());
  int position = 0;
  for (GtkWidget* widget : tray.state_items) {
    gtk_menu_shell_insert(GTK_MENU_SHELL(tray.menu), widget, position++);
    gtk_widget_show(widget);
  }
}

// ---- fallback: a status icon, which does report pointer events --------------------------------

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"

gboolean on_status_release(GtkStatusIcon*, GdkEventButton* event, gpointer data) {
  auto* app = static_cast<App*>(data);
  app->tray_icon_clicked(event->button == 1 ? TrayClick::LeftUp : TrayClick::Other);
  return FALSE;
}

gboolean on_status_press(GtkStatusIcon*, GdkEventButton* event, gpointer) {
  // Only the left button is the icon's own; the others open the menu as usual.
  if (event->button != 1 && event->type == GDK_BUTTON_PRESS) {
    gtk_menu_popup_at_pointer(GTK_MENU(tray.menu), reinterpret_cast<GdkEvent*>(event));
  }
  return FALSE;
}

GdkPixbuf* normal_pixbuf() {
  return GDK_PIXBUF(g_list_last(window_icons())->data);
}

Status create_status_icon(App& app) {
  GError* error = nullptr;
  tray.attention_pixbuf = pixbuf_from_png_resource(ATTENTION_RESOURCE, &error);
  if (tray.attention_pixbuf == nullptr) {
    return Error{"the tray's attention icon cannot be loaded: " + platform::take_error_text(error)};
  }
  GtkStatusIcon* icon = gtk_status_icon_new_from_pixbuf(normal_pixbuf());
  if (icon == nullptr) return Error{"failed to create the tray icon"};
  g_signal_connect(icon, "button-release-event", G_CALLBACK(on_status_release), &app);
  g_signal_connect(icon, "button-press-event", G_CALLBACK(on_status_press), &app);
  gtk_status_icon_set_visible(icon, TRUE);
  tray.object = G_OBJECT(icon);
  return success();
}

// The status icon shows the title as its tooltip, where the indicator has none on most desktops.
void draw_status_icon(const tray_state::TrayView& view, const tray_state::TrayView* before) {
  GtkStatusIcon* icon = GTK_STATUS_ICON(tray.object);
  if (before == nullptr || before->icon != view.icon) {
    gtk_status_icon_set_from_pixbuf(
        icon, view.icon == tray_state::Icon::Attention ? tray.attention_pixbuf : normal_pixbuf());
  }
  if (before == nullptr || before->title != view.title) {
    gtk_status_icon_set_title(icon, view.title.c_str());
    gtk_status_icon_set_tooltip_text(icon, view.title.c_str());
  }
}

#pragma GCC diagnostic pop

// Panels without a tooltip of the item's own show the description of the icon they draw, so the
// normal icon always carries the title, and the attention icon says why only while it is shown:
// it is described before the status turns to it and forgotten after the status has left it.
void draw_indicator(const tray_state::TrayView& view) {
  const Indicator& indicator = tray.indicator;
  void* handle = tray.indicator_handle;
  const bool attention = view.icon == tray_state::Icon::Attention;
  const int status = attention ? STATUS_ATTENTION : STATUS_ACTIVE;
  const bool describe_attention =
      indicator.set_attention_icon != nullptr && tray.attention_text != view.attention;
  auto describe = [&] {
    indicator.set_attention_icon(handle, tray.attention_file.c_str(), view.attention.c_str());
    tray.attention_text = view.attention;
  };
  if (describe_attention && attention) describe();
  if (tray.status != status) {
    indicator.set_status(handle, status);
    tray.status = status;
  }
  if (describe_attention && !attention) describe();
  if (tray.icon_title != view.title) {
    if (indicator.set_icon != nullptr) {
      indicator.set_icon(handle, tray.icon_file.c_str(), view.title.c_str());
    }
    if (indicator.set_title != nullptr) indicator.set_title(handle, view.title.c_str());
    tray.icon_title = view.title;
  }
}

}  // namespace

Status create_tray(App& app, const std::vector<TrayMenuItem>& menu) {
  tray.menu = GTK_WIDGET(g_object_ref_sink(build_menu(app, menu)));
  Indicator& indicator = tray.indicator;
  if (!load_indicator(indicator)) return create_status_icon(app);
  auto icon_files = write_icons(app);
  if (!icon_files) {
    // No place for the icon file is no reason to start without a tray at all.
    logging::forward(logging::Level::Warning, TARGET,
                     "Tray: " + icon_files.error() + ", using a status icon");
    return create_status_icon(app);
  }
  const std::string id = std::string(config::IDENTIFIER) + "-tray";
  // The icon is named by its file, not by a theme path: with a theme path the library's fallback
  // to an XEmbed icon reads past the end of the theme's search path list.
  const std::string icon = icon_files->normal.string();
  void* handle = indicator.create(id.c_str(), icon.c_str(), CATEGORY_APPLICATION_STATUS);
  if (handle == nullptr) return Error{"failed to create the tray indicator"};
  tray.icon_file = icon;
  tray.attention_file = icon_files->attention.string();
  // Described when it is first shown.
  if (indicator.set_attention_icon != nullptr) {
    indicator.set_attention_icon(handle, tray.attention_file.c_str(), "");
    tray.attention_text = "";
  }
  indicator.set_status(handle, STATUS_ACTIVE);
  tray.status = STATUS_ACTIVE;
  indicator.set_menu(handle, GTK_MENU(tray.menu));
  tray.indicator_handle = handle;
  tray.object = G_OBJECT(handle);
  return success();
}

void show_tray_state(App& app, const tray_state::TrayView& view) {
  if (tray.object == nullptr || tray.drawn == view) return;
  const tray_state::TrayView* before = tray.drawn ? &*tray.drawn : nullptr;
  if (tray.indicator_handle != nullptr)
    draw_indicator(view);
  else
    draw_status_icon(view, before);
  if (before == nullptr || before->status != view.status || before->warnings != view.warnings ||
      before->update != view.update) {
    draw_state_lines(app, view);
  }
  // The menu's own entries follow the interface language when it changes.
  for (const auto& [id, widget] : tray.own_items) {
    const std::string* label = id == "open" ? &view.open : id == "quit" ? &view.quit : nullptr;
    if (label == nullptr || label->empty()) continue;
    if (before == nullptr || (id == "open" ? before->open : before->quit) != *label) {
      gtk_menu_item_set_label(GTK_MENU_ITEM(widget), as_written(*label).c_str());
    }
  }
  tray.drawn = view;
}

}  // namespace shell
