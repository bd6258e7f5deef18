// The desktop's idle time: over the session bus from the idle-monitor service on Wayland, from
// the X11 screen-saver extension otherwise, and on Wayland when that service is not there.
#pragma once

#include "monitors/idle_monitor.hpp"
#include "shell/app.hpp"

namespace shell {

idle_monitor::IdleReader idle_reader(App& app);

// The session bus's idle-monitor service (GetIdletime, in milliseconds).
Result<std::chrono::milliseconds> wayland_idle_time();

}  // namespace shell
