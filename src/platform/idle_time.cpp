/*
 * Reads how long the user has been idle and sets up the order of the sources for it. idle_reader
 * lists the session bus service first on Wayland, with a presence check beside its query, and the
 * X query last in either case. The bus calls block the calling thread, each for at most the time
 * limit below.
 */
#include "platform/idle_time.hpp"

#include <gio/gio.h>

#include <cstdlib>
#include <string_view>
#include <vector>

#include "app_log/app_log.hpp"
#include "platform/glib_error.hpp"

namespace platform {
namespace {

// A poll every few seconds must not wait long on a service that does not answer.
constexpr int CALL_TIMEOUT_MS = 2000;
// Serves as the bus name called, the name whose owner is looked up and the label of the source.
constexpr const char* MUTTER_IDLE_MONITOR = "org.gnome.Mutter.IdleMonitor";

}  // namespace

Result<std::chrono::milliseconds> wayland_idle_time() {
  GError* error = nullptr;
  // The bus connection is shared and kept by GIO; a later call reuses it.
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
  if (bus == nullptr) return Error{take_error_text(error, "no session bus")};
  // Without auto-start the call fails when nobody owns the name, rather than launching a service.
  // GIO checks the reply against "(t)", so unpacking it below cannot meet another type.
  GVariant* reply = g_dbus_connection_call_sync(
      bus, MUTTER_IDLE_MONITOR, "/org/gnome/Mutter/IdleMonitor/Core",
      "org.gnome.Mutter.IdleMonitor", "GetIdletime", nullptr, G_VARIANT_TYPE("(t)"),
      G_DBUS_CALL_FLAGS_NO_AUTO_START, CALL_TIMEOUT_MS, nullptr, &error);
  g_object_unref(bus);
  if (reply == nullptr) return Error{take_error_text(error, "idle time query failed")};
  guint64 ms = 0;
  g_variant_get(reply, "(t)", &ms);
  g_variant_unref(reply);
  constexpr guint64 MAX_MS = static_cast<guint64>(std::chrono::milliseconds::max().count());
  // The duration counts in signed numbers: without the cap, a reply of 2^64 - 1 would turn into -1
  // ms.
  return std::chrono::milliseconds(static_cast<std::int64_t>(ms > MAX_MS ? MAX_MS : ms));
}

bool wayland_idle_monitor_present() {
  GError* error = nullptr;
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
  if (bus == nullptr) {
    g_clear_error(&error);
    return false;
  }
  // The question goes to the bus itself, not to the monitor, so it neither starts that service nor
  // waits for it. No bus, a timeout or an error all count as absent.
  GVariant* reply = g_dbus_connection_call_sync(
      bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "NameHasOwner",
      g_variant_new("(s)", MUTTER_IDLE_MONITOR), G_VARIANT_TYPE("(b)"), G_DBUS_CALL_FLAGS_NONE,
      CALL_TIMEOUT_MS, nullptr, &error);
  g_object_unref(bus);
  if (reply == nullptr) {
    g_clear_error(&error);
    return false;
  }
  gboolean owned = FALSE;
  g_variant_get(reply, "(b)", &owned);
  g_variant_unref(reply);
  return owned != FALSE;
}

idle_monitor::IdleReader idle_reader(
    std::function<Result<std::chrono::milliseconds>()> x11_idle_time) {
  std::vector<idle_monitor::IdleSource> sources;
  const char* session = std::getenv("XDG_SESSION_TYPE");
  // An unset session type counts as not Wayland, which leaves the X query as the only source.
  if (session != nullptr && std::string_view(session) == "wayland") {
    sources.push_back({MUTTER_IDLE_MONITOR, wayland_idle_time, wayland_idle_monitor_present});
  }
  // On Wayland too: Xwayland answers for the whole session when the compositor offers no service.
  sources.push_back({"the X screen-saver extension", std::move(x11_idle_time), nullptr});
  return idle_monitor::first_present_source(
      std::move(sources),
      [](std::string_view level, const std::string& line) { app_log::write(level, line); });
}

}  // namespace platform
