#include "shell/idle_time.hpp"

#include <gio/gio.h>

#include <cstdlib>
#include <string_view>

#include "shell/app_impl.hpp"
#include "shell/glib_error.hpp"

namespace shell {
namespace {

// A poll every few seconds must not wait long on a service that does not answer.
constexpr int CALL_TIMEOUT_MS = 2000;

}  // namespace

Result<std::chrono::milliseconds> wayland_idle_time() {
  GError* error = nullptr;
  // The bus connection is shared and kept by GIO; a later call reuses it.
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
  if (bus == nullptr) return Error{take_error_text(error, "no session bus")};
  GVariant* reply = g_dbus_connection_call_sync(
      bus, "org.gnome.Mutter.IdleMonitor", "/org/gnome/Mutter/IdleMonitor/Core",
      "org.gnome.Mutter.IdleMonitor", "GetIdletime", nullptr, G_VARIANT_TYPE("(t)"),
      G_DBUS_CALL_FLAGS_NO_AUTO_START, CALL_TIMEOUT_MS, nullptr, &error);
  g_object_unref(bus);
  if (reply == nullptr) return Error{take_error_text(error, "idle time query failed")};
  guint64 ms = 0;
  g_variant_get(reply, "(t)", &ms);
  g_variant_unref(reply);
  constexpr guint64 MAX_MS = static_cast<guint64>(std::chrono::milliseconds::max().count());
  return std::chrono::milliseconds(static_cast<std::int64_t>(ms > MAX_MS ? MAX_MS : ms));
}

idle_monitor::IdleReader idle_reader(App& app) {
  const char* session = std::getenv("XDG_SESSION_TYPE");
  if (session != nullptr && std::string_view(session) == "wayland") return wayland_idle_time;
  const DesktopApi* desktop = app.impl().desktop;
  return [desktop]() -> Result<std::chrono::milliseconds> {
    if (desktop == nullptr || desktop->idle_time == nullptr) return Error{"no idle time source"};
    return desktop->idle_time();
  };
}

}  // namespace shell
