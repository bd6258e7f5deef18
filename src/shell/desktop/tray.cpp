// The tray icon: an application indicator loaded at run time (it speaks StatusNotifierItem and
// dbusmenu to the desktop's tray host, and draws an XEmbed icon where there is no host), or a
// plain status icon where no indicator library is installed.
#include <dlfcn.h>

#include <cstdlib>
#include <filesystem>
#include <system_error>

#include "logging.hpp"
#include "shell/desktop/web_window.hpp"
#include "storage/atomic_file.hpp"

namespace shell {
namespace {

// The tray lives as long as the process.
GtkWidget* tray_menu = nullptr;
GObject* tray_object = nullptr;

constexpr const char* INDICATOR_LIBRARIES[] = {"libayatana-appindicator3.so.1",
                                               "libappindicator3.so.1"};
constexpr const char* ICON_RESOURCE = "/org/vornhub/shell/icons/128x128.png";
constexpr const char* ICON_NAME = "vornhub-tray";
constexpr const char* TARGET = "vornhub::tray";
constexpr int CATEGORY_APPLICATION_STATUS = 0;
constexpr int STATUS_ACTIVE = 1;

using IndicatorNew = void* (*)(const char*, const char*, int);
using IndicatorSetStatus = void (*)(void*, int);
using IndicatorSetMenu = void (*)(void*, GtkMenu*);

struct Indicator {
  IndicatorNew create = nullptr;
  IndicatorSetStatus set_status = nullptr;
  IndicatorSetMenu set_menu = nullptr;
};

bool load_indicator(Indicator& out) {
  for (const char* name : INDICATOR_LIBRARIES) {
    void* lib = dlopen(name, RTLD_NOW | RTLD_LOCAL);
    if (lib == nullptr) continue;
    out.create = reinterpret_cast<IndicatorNew>(dlsym(lib, "app_indicator_new"));
    out.set_status = reinterpret_cast<IndicatorSetStatus>(dlsym(lib, "app_indicator_set_status"));
    out.set_menu = reinterpret_cast<IndicatorSetMenu>(dlsym(lib, "app_indicator_set_menu"));
    if (out.create != nullptr && out.set_status != nullptr && out.set_menu != nullptr) {
      return true;  // the library stays loaded for the life of the process
    }
    dlclose(lib);
  }
  return false;
}

Status write_icon_file(GBytes* bytes, const std::filesystem::path& dir,
                       const std::filesystem::path& target) {
  std::error_code ec;
  std::filesystem::create_directories(dir, ec);
  if (ec) return Error{dir.string() + ": " + ec.message()};
  gsize size = 0;
  const auto* data = static_cast<const std::uint8_t*>(g_bytes_get_data(bytes, &size));
  return storage::write_file_atomic(target, {data, size}, 0644);
}

// The indicator names its icon by file, so the default window icon is written where the tray
// host can read it: the cache directory, else the per-user runtime directory. Returns the file.
Result<std::filesystem::path> write_icon(App& app) {
  std::vector<std::filesystem::path> dirs;
  if (auto cache = app.resolve_dir(host::Dir::AppCache)) dirs.push_back(*cache / "tray");
  if (const char* run = std::getenv("XDG_RUNTIME_DIR"); run != nullptr && *run == '/') {
    dirs.push_back(std::filesystem::path(run) / config::IDENTIFIER / "tray");
  }
  GBytes* bytes = g_resources_lookup_data(ICON_RESOURCE, G_RESOURCE_LOOKUP_FLAGS_NONE, nullptr);
  if (bytes == nullptr) return Error{"the tray icon is missing from the program"};
  std::string failures;
  for (const auto& dir : dirs) {
    const auto target = dir / (std::string(ICON_NAME) + ".png");
    auto written = write_icon_file(bytes, dir, target);
    if (written) {
      g_bytes_unref(bytes);
      return target;
    }
    failures += (failures.empty() ? "" : "; ") + written.error();
  }
  g_bytes_unref(bytes);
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

GtkWidget* build_menu(App& app, const std::vector<TrayMenuItem>& items) {
  GtkWidget* menu = gtk_menu_new();
  for (const auto& item : items) {
    GtkWidget* widget = item.id.empty() ? gtk_separator_menu_item_new()
                                        : gtk_menu_item_new_with_label(item.label.c_str());
    if (!item.id.empty()) {
      g_signal_connect_data(widget, "activate", G_CALLBACK(on_item_activate),
                            new MenuBinding{&app, item.id}, free_binding, GConnectFlags{});
    }
    gtk_menu_shell_append(GTK_MENU_SHELL(menu), widget);
  }
  gtk_widget_show_all(menu);
  return menu;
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
    gtk_menu_popup_at_pointer(GTK_MENU(tray_menu), reinterpret_cast<GdkEvent*>(event));
  }
  return FALSE;
}

Status create_status_icon(App& app) {
  GtkStatusIcon* icon =
      gtk_status_icon_new_from_pixbuf(GDK_PIXBUF(g_list_last(window_icons())->data));
  if (icon == nullptr) return Error{"failed to create the tray icon"};
  g_signal_connect(icon, "button-release-event", G_CALLBACK(on_status_release), &app);
  g_signal_connect(icon, "button-press-event", G_CALLBACK(on_status_press), &app);
  gtk_status_icon_set_visible(icon, TRUE);
  tray_object = G_OBJECT(icon);
  return success();
}

#pragma GCC diagnostic pop

}  // namespace

Status create_tray(App& app, const std::vector<TrayMenuItem>& menu) {
  tray_menu = GTK_WIDGET(g_object_ref_sink(build_menu(app, menu)));
  Indicator indicator;
  if (!load_indicator(indicator)) return create_status_icon(app);
  auto icon_file = write_icon(app);
  if (!icon_file) {
    // No place for the icon file is no reason to start without a tray at all.
    logging::forward(logging::Level::Warning, TARGET,
                     "Tray: " + icon_file.error() + ", using a status icon");
    return create_status_icon(app);
  }
  const std::string id = std::string(config::IDENTIFIER) + "-tray";
  // The icon is named by its file, not by a theme path: with a theme path the library's fallback
  // to an XEmbed icon reads past the end of the theme's search path list.
  const std::string icon = icon_file->string();
  void* handle = indicator.create(id.c_str(), icon.c_str(), CATEGORY_APPLICATION_STATUS);
  if (handle == nullptr) return Error{"failed to create the tray indicator"};
  indicator.set_status(handle, STATUS_ACTIVE);
  indicator.set_menu(handle, GTK_MENU(tray_menu));
  tray_object = G_OBJECT(handle);
  return success();
}

}  // namespace shell
