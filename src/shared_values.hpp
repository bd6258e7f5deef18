// The script that hands the page the values it shares with the core (`window.__VORN_SHARED__`):
// the event names and the drift limit of events.hpp, and how this desktop is worked. It runs
// before any page script.
#pragma once

#include <string>

namespace events {

// What is known of the desktop only once it is up.
struct SharedStart {
  bool touch = false;  // the page sizes its controls for a finger
};

// VORNHUB_TOUCH=1 turns touch mode on, VORNHUB_TOUCH=0 off (for a till whose touch screen the
// desktop does not report, or one that reports a touch device nobody uses); otherwise the seat's
// word counts. `variable` is the variable's value, or null when it is not set.
bool touch_mode(bool seat_has_touch, const char* variable);

std::string shared_values_script(const SharedStart& start = {});

}  // namespace events
