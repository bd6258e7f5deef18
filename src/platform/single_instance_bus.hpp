// Where the single-instance service answers on the session bus, and the call that hands a start
// over to it. Shared by the service and the launcher, which must get by on GIO alone.
#pragma once

#include <gio/gio.h>

#include "config/app_config.hpp"

namespace single_instance {

inline constexpr const char* INTERFACE = "org.SingleInstance.DBus";
inline constexpr const char* METHOD = "ExecuteCallback";
// Beside it on the same object: the running instance's health, as JSON text, and whether a
// warning holds. Answered on the service's own thread, so a busy window never delays it.
inline constexpr const char* HEALTH_INTERFACE = "com.vornpos.hub.Health";
inline constexpr const char* STATUS_METHOD = "Status";
// A frozen first instance must not keep a second start waiting for D-Bus's 25 s default.
inline constexpr int HANDOVER_TIMEOUT_MS = 5000;

// The identifier as a bus name or object path element may hold it; free with g_free.
inline gchar* bus_safe_identifier() {
  gchar* id = g_strndup(config::IDENTIFIER.data(), config::IDENTIFIER.size());
  return g_strdelimit(id, ".-", '_');
}

inline gchar* bus_name() {
  g_autofree gchar* id = bus_safe_identifier();
  return g_strdup_printf("org.%s.SingleInstance", id);
}

inline gchar* object_path() {
  g_autofree gchar* id = bus_safe_identifier();
  return g_strdup_printf("/org/%s/SingleInstance", id);
}

// Hands a start's arguments (a builder of type "as") and working directory to the running
// instance, never starting one. The reply, to unref, or null with `error` set.
inline GVariant* call_running_instance(GDBusConnection* bus, GVariantBuilder* args, const char* cwd,
                                       GError** error) {
  g_autofree gchar* name = bus_name();
  g_autofree gchar* path = object_path();
  return g_dbus_connection_call_sync(
      bus, name, path, INTERFACE, METHOD, g_variant_new("(ass)", args, cwd), nullptr,
      G_DBUS_CALL_FLAGS_NO_AUTO_START, HANDOVER_TIMEOUT_MS, nullptr, error);
}

// The running instance's health ("(sb)"), to unref, or null with `error` set.
inline GVariant* call_status(GDBusConnection* bus, GError** error) {
  g_autofree gchar* name = bus_name();
  g_autofree gchar* path = object_path();
  return g_dbus_connection_call_sync(bus, name, path, HEALTH_INTERFACE, STATUS_METHOD, nullptr,
                                     G_VARIANT_TYPE("(sb)"), G_DBUS_CALL_FLAGS_NO_AUTO_START,
                                     HANDOVER_TIMEOUT_MS, nullptr, error);
}

// Whether a failed call means nobody owns the name, rather than an owner that did not answer.
inline bool means_no_owner(const GError* error) {
  return g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_SERVICE_UNKNOWN) ||
         g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_NAME_HAS_NO_OWNER);
}

}  // namespace single_instance
