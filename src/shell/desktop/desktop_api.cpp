// The entry point the program looks up after loading this library.
#include "shell/desktop/web_window.hpp"

namespace shell {
namespace {

GList* icons = nullptr;

Status init(App& app) {
  // With compositing on, the web view's X11 rendering path now and then swallows the window
  // manager's close request, so the close button seems dead. The page needs no compositing.
  g_setenv("WEBKIT_DISABLE_COMPOSITING_MODE", "1", FALSE);
  if (!gtk_init_check(nullptr, nullptr)) return Error{"failed to initialize gtk"};
  for (const auto& resource : app.context().icon_resources) {
    GError* error = nullptr;
    GdkPixbuf* pixbuf = gdk_pixbuf_new_from_resource(resource.c_str(), &error);
    if (pixbuf == nullptr) {
      std::string text = "the default window icon cannot be loaded: ";
      text += error->message;
      g_error_free(error);
      return Error{text};
    }
    icons = g_list_append(icons, pixbuf);
  }
  gtk_window_set_default_icon_list(icons);
  return success();
}

std::unique_ptr<Window> create_window(App& app, const config::WindowRecord& record) {
  return std::make_unique<WebWindow>(app, record);
}

void run_loop() { gtk_main(); }

constexpr DesktopApi API{init, create_window, create_tray, run_loop};

}  // namespace

GList* window_icons() { return icons; }

}  // namespace shell

extern "C" __attribute__((visibility("default"))) const shell::DesktopApi* vornhub_desktop_api() {
  return &shell::API;
}
