// Idle time from the X11 screen-saver extension. The query has a display connection of its own,
// so a poll from a worker thread never touches the toolkit's connection.
#include "shell/desktop/web_window.hpp"

#include <mutex>

#include <X11/Xlib.h>
#include <X11/extensions/scrnsaver.h>
#undef Status
#undef None

namespace shell {

Result<std::chrono::milliseconds> x11_idle_time() {
  static std::mutex mutex;
  static Display* display = nullptr;
  static bool extension = false;
  std::lock_guard lock(mutex);
  if (display == nullptr) {
    display = XOpenDisplay(nullptr);
    if (display == nullptr) return Error{"cannot open the X display"};
    int event_base = 0, error_base = 0;
    extension = XScreenSaverQueryExtension(display, &event_base, &error_base) != 0;
  }
  if (!extension) return Error{"the X server has no screen-saver extension"};
  XScreenSaverInfo* info = XScreenSaverAllocInfo();
  if (info == nullptr) return Error{"out of memory"};
  const int ok = XScreenSaverQueryInfo(display, DefaultRootWindow(display), info);
  const unsigned long idle = info->idle;
  XFree(info);
  if (ok == 0) return Error{"the screen-saver query failed"};
  return std::chrono::milliseconds(static_cast<std::int64_t>(idle));
}

}  // namespace shell
