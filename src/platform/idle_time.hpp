// The desktop's idle time: over the session bus from the idle-monitor service on Wayland, from
// the X11 screen-saver extension otherwise, and on Wayland when that service is not there.
#pragma once

#include <functional>

#include "monitors/idle_monitor.hpp"

namespace platform {

// The session's idle time: the idle-monitor service on Wayland when it is there, else
// `x11_idle_time` (the desktop half's X screen-saver query).
idle_monitor::IdleReader idle_reader(
    std::function<Result<std::chrono::milliseconds>()> x11_idle_time);

// The session bus's idle-monitor service (GetIdletime, in milliseconds).
Result<std::chrono::milliseconds> wayland_idle_time();

}  // namespace platform
