// The entry point the program looks up after loading this library.
#include "render_switches.hpp"
#include "shell/desktop/web_window.hpp"
#include "shell/glib_error.hpp"

#include <X11/Xlib.h>
#undef Status
#undef None

namespace shell {
namespace {

GList* icons = nullptr;

Status init(App& app) {
  // Other libraries in this process may use the toolkit's X connection from threads of their own;
  // Xlib then has to guard it. It must come before any other Xlib call.
  XInitThreads();
  // A static 800x600 page gains nothing from composited rendering, which costs tens of MB.
  g_setenv("WEBKIT_DISABLE_COMPOSITING_MODE", "1", FALSE);
  // Without a render node, GL could only be Mesa's software rasteriser: keep it (and the LLVM it
  // pulls in) out of this process. The web process still loads EGL for its first page whatever
  // is set; that is the engine's own doing and no switch of ours reaches it.
  render_switches::apply_without_gpu();
  if (!gtk_init_check(nullptr, nullptr)) return Error{"failed to initialize gtk"};
  for (const auto& resource : app.context().icon_resources) {
    GError* error = nullptr;
    GdkPixbuf* pixbuf = gdk_pixbuf_new_from_resource(resource.c_str(), &error);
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

constexpr DesktopApi API{init,          create_window,       create_tray,      run_loop,
                         x11_idle_time, notifications_ready, show_notification};

}  // namespace

GList* window_icons() {
  return icons;
}

}  // namespace shell

extern "C" __attribute__((visibility("default"))) const shell::DesktopApi* vornhub_desktop_api() {
  return &shell::API;
}
