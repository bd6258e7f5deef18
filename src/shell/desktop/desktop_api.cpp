// The entry point the program looks up after loading this library.
#include <string>

#include "config/app_config.hpp"
#include "platform/glib_error.hpp"
#include "render_switches.hpp"
#include "shell/desktop/web_window.hpp"

#include <X11/Xlib.h>
#undef Status
#undef None

namespace shell {

using platform::take_error_text;
namespace {

GList* icons = nullptr;

Status init(App& app) {
  // Other libraries in this process may use the toolkit's X connection from threads of their own;
  // Xlib then has to guard it. It must come before any other Xlib call.
  XInitThreads();
  // A static 800x600 page gains nothing from composited rendering, which costs tens of MB.
  render_switches::set_for_this_process("WEBKIT_DISABLE_COMPOSITING_MODE", "1");
  // Without a render node, GL could only be Mesa's software rasteriser: keep it (and the LLVM it
  // pulls in) out of this process. The web process still loads EGL for its first page whatever
  // is set; that is the engine's own doing and no switch of ours reaches it.
  render_switches::apply_without_gpu();
  apply_engine_process_levers();
  // Desktops match a window to its desktop entry by the Wayland application id, which GTK takes
  // from the program name, or by the X11 window class: both must name the entry's id. The name
  // is read when the toolkit starts; the class is reset there, so it is set after.
  const std::string id(config::IDENTIFIER);
  g_set_prgname(id.c_str());
  if (!gtk_init_check(nullptr, nullptr)) return Error{"failed to initialize gtk"};
  gdk_set_program_class(id.c_str());
  for (const auto& resource : app.context().icon_resources) {
    GError* error = nullptr;
    GdkPixbuf* pixbuf = pixbuf_from_png_resource(resource.c_str(), &error);
    if (pixbuf == nullptr) {
      return Error{"the default window icon cannot be loaded: " + take_error_text(error)};
    }
    icons = g_list_append(icons, pixbuf);
  }
  gtk_window_set_default_icon_list(icons);
  return success();
}

std::unique_ptr<Window> create_window(App& app, const config::WindowRecord& record) {
  return std::make_unique<WebWindow>(app, record);
}

void run_loop() {
  gtk_main();
}

constexpr DesktopApi API{init,     create_window, create_tray,         show_tray_state,
                         run_loop, x11_idle_time, notifications_ready, show_notification};

}  // namespace

GList* window_icons() {
  return icons;
}

GdkPixbuf* pixbuf_from_png_resource(const char* path, GError** error) {
  GBytes* bytes = g_resources_lookup_data(path, G_RESOURCE_LOOKUP_FLAGS_NONE, error);
  if (bytes == nullptr) return nullptr;
  GdkPixbufLoader* loader = gdk_pixbuf_loader_new_with_type("png", error);
  GdkPixbuf* pixbuf = nullptr;
  if (loader != nullptr) {
    const bool decoded = gdk_pixbuf_loader_write_bytes(loader, bytes, error) &&
                         gdk_pixbuf_loader_close(loader, error);
    if (decoded) pixbuf = gdk_pixbuf_loader_get_pixbuf(loader);
    if (pixbuf != nullptr) g_object_ref(pixbuf);
    // A loader must be closed before it is dropped, a failed one too (the first error stays).
    if (!decoded) gdk_pixbuf_loader_close(loader, nullptr);
    g_object_unref(loader);
  }
  g_bytes_unref(bytes);
  return pixbuf;
}

}  // namespace shell

extern "C" __attribute__((visibility("default"))) const shell::DesktopApi* vornhub_desktop_api() {
  return &shell::API;
}
