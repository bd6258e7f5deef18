/*
 * Asks a running instance over the session bus either to take this start's arguments or to report
 * its health. Each entry point gets the bus connection, makes one call through single_instance and
 * turns the reply or the GError into a code for its caller. Both use means_no_owner to tell an
 * absent instance from one that failed to answer.
 */
#include "shell/handover.hpp"

#include <limits.h>
#include <unistd.h>

#include <cstdio>

#include <gio/gio.h>

#include "platform/single_instance_bus.hpp"
#include "shell/command_line.hpp"

extern "C" __attribute__((visibility("default"))) int vornhub_hand_over(int argc, char** argv,
                                                                        char** problem) {
  // Kept, not released: the process shares this one connection, and the program, if it is loaded,
  // goes on with it instead of connecting again.
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
  if (bus == nullptr) return VORNHUB_NO_INSTANCE;  // the program falls back to its lock
  GVariantBuilder args;
  g_variant_builder_init(&args, G_VARIANT_TYPE("as"));
  for (int i = 0; i < argc; ++i) {
    // D-Bus strings are UTF-8; the program decides what becomes of other arguments.
    if (!g_utf8_validate(argv[i], -1, nullptr)) {
      // The builder owns the strings added so far, so leaving without clearing it would leak them.
      g_variant_builder_clear(&args);
      return VORNHUB_NO_INSTANCE;
    }
    g_variant_builder_add(&args, "s", argv[i]);
  }
  char cwd[PATH_MAX];
  // A directory that is unreadable, too long or not UTF-8 goes out as an empty string, and the
  // handover still takes place.
  if (getcwd(cwd, sizeof cwd) == nullptr || !g_utf8_validate(cwd, -1, nullptr)) cwd[0] = '\0';
  GError* error = nullptr;
  GVariant* reply = single_instance::call_running_instance(bus, &args, cwd, &error);
  if (reply != nullptr) {
    g_variant_unref(reply);
    return VORNHUB_HANDOVER_TAKEN;
  }
  const bool none = single_instance::means_no_owner(error);
  // Copied because the text belongs to the error freed on the next line; the other outcomes leave
  // problem untouched.
  if (!none) *problem = g_strdup(error->message);
  g_error_free(error);
  return none ? VORNHUB_NO_INSTANCE : VORNHUB_HANDOVER_UNANSWERED;
}

extern "C" __attribute__((visibility("default"))) int vornhub_print_status() {
  using namespace command_line;
  GError* error = nullptr;
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
  if (bus == nullptr) {
    std::fprintf(stderr, "vornhub: no running instance (no session bus: %s)\n", error->message);
    g_error_free(error);
    return STATUS_NO_INSTANCE;
  }
  GVariant* reply = single_instance::call_status(bus, &error);
  g_object_unref(bus);
  if (reply == nullptr) {
    if (single_instance::means_no_owner(error))
      std::fputs("vornhub: no running instance\n", stderr);
    else
      std::fprintf(stderr, "vornhub: the running instance did not answer: %s\n", error->message);
    g_error_free(error);
    return STATUS_NO_INSTANCE;
  }
  const gchar* json = nullptr;
  gboolean warning = FALSE;
  // The & makes json point into reply instead of copying, so it must be printed before reply is
  // released.
  g_variant_get(reply, "(&sb)", &json, &warning);
  std::printf("%s\n", json);
  g_variant_unref(reply);
  return warning ? STATUS_WARNING : STATUS_OK;
}
