// The options the launcher answers itself, with no display and no browser engine: --help,
// --version and --status (the running instance's health, asked over the session bus).
#pragma once

#include <optional>

namespace command_line {

// Exit statuses of --status.
inline constexpr int STATUS_OK = 0;
inline constexpr int STATUS_WARNING = 1;
inline constexpr int STATUS_NO_INSTANCE = 2;
// The program cannot start without a display.
inline constexpr int NO_DISPLAY = 1;

// The exit status when the arguments asked for an answer, which is then printed; nothing when
// the program is to start. `print_status` asks the running instance and prints its answer.
std::optional<int> answer(int argc, char** argv, int (*print_status)());

// Whether a display (X11 or Wayland) is named in the environment.
bool has_display();

// Says on standard error that the program needs a display.
void report_no_display();

}  // namespace command_line
