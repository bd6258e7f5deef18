/*
 * Handles what can be settled from the arguments and environment before the program starts. The
 * answer function looks at the first argument alone and returns either an exit status or nullopt,
 * which tells the caller to carry on starting. The status query comes in as a function pointer,
 * and its result is passed back unchanged.
 */
#include "shell/command_line.hpp"

#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "config/app_config.hpp"

namespace command_line {
namespace {

// The three --status numbers here repeat the STATUS_ constants of the header, so change both
// together.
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

}  // namespace

// With "URL --version" the URL is the first argument, so the result is nullopt and the version is
// not printed.
std::optional<int> answer(int argc, char** argv, int (*print_status)()) {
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
    // A variable set to an empty string counts as unset.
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
