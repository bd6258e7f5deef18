#include "shell/command_line.hpp"

#include <cstdio>
#include <cstdlib>
#include <string_view>

#include <gio/gio.h>

#include "config/app_config.hpp"
#include "platform/single_instance_bus.hpp"

namespace command_line {
namespace {

constexpr const char* HELP =
    "Usage: vornhub [OPTION] [URL]\n"
    "The companion of the VORN POS point-of-sale system; it lives in the tray.\n"
    "\n"
    "Options:\n"
    "  --help        print this help and exit\n"
    "  --version     print the version and exit\n"
    "  --status      print the running instance's health as JSON and exit with\n"
    "                0 when all is well, 1 when a warning holds, 2 when none runs\n"
    "  --automation  allow WebKit automation, so WebKitWebDriver can drive the window\n"
    "\n"
    "URL is a link of the schemes vornhubapp: or vornpos-vornhub: to start with.\n"
    "Policies: /etc/vornhub/policies/managed/*.json and .../recommended/*.json;\n"
    "see vornhub(1) for their keys and for the environment variables.\n";

int print_status() {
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
  g_variant_get(reply, "(&sb)", &json, &warning);
  std::printf("%s\n", json);
  g_variant_unref(reply);
  return warning ? STATUS_WARNING : STATUS_OK;
}

}  // namespace

std::optional<int> answer(int argc, char** argv) {
  if (argc < 2) return std::nullopt;
  const std::string_view option = argv[1];
  if (option == "--help" || option == "-h") {
    std::fputs(HELP, stdout);
    return 0;
  }
  if (option == "--version") {
    std::printf("vornhub %.*s\n", static_cast<int>(config::VERSION.size()), config::VERSION.data());
    return 0;
  }
  if (option == "--status") return print_status();
  return std::nullopt;
}

bool has_display() {
  for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY"}) {
    const char* v = std::getenv(name);
    if (v != nullptr && *v != '\0') return true;
  }
  return false;
}

void report_no_display() {
  std::fputs(
      "vornhub: no display (DISPLAY and WAYLAND_DISPLAY are unset); the program needs a desktop "
      "session. --help, --version and --status work without one.\n",
      stderr);
}

}  // namespace command_line
