// The script that hands the page the values it shares with the core (`window.__VORN_SHARED__`):
// the event names and the drift limit of events.hpp. It runs before any page script.
#pragma once

#include <string>

namespace events {

std::string shared_values_script();

}  // namespace events
