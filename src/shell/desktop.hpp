// The desktop half of the shell (GTK, WebKit, the tray) lives in a library of its own that is
// loaded only once this process knows it is the one instance: a second start hands over without
// paying for loading a browser engine.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "common/result.hpp"

namespace config {
struct WindowRecord;
}
namespace tray_state {
struct TrayView;
}

namespace shell {

class App;
class Window;
struct TrayMenuItem;

struct DesktopApi {
  // Brings up the toolkit and sets the default window icon.
  Status (*init)(App& app);
  // A window showing the embedded interface, created hidden unless the record says otherwise.
  std::unique_ptr<Window> (*create_window)(App& app, const config::WindowRecord& record);
  // The tray icon with its menu; the handlers are the app's.
  Status (*create_tray)(App& app, const std::vector<TrayMenuItem>& menu);
  // Draws the tray's state (icon, title, status lines above the menu); what is already shown is
  // left alone. Main thread.
  void (*show_tray_state)(App& app, const tray_state::TrayView& view);
  void (*run_loop)();
  // Time since the last keyboard or pointer input (X11 screen-saver extension). Any thread.
  Result<std::chrono::milliseconds> (*idle_time)();
  // Whether the desktop's notification service answers on the session bus. Any thread; may wait
  // on the bus.
  Status (*notifications_ready)();
  // Shows one notification; `on_default` runs on the main thread when the user activates it or
  // its button, labelled `action`. Any thread; returns at once.
  void (*show_notification)(const std::string& summary, const std::string& body,
                            const std::string& action, std::function<void()> on_default);
};

// Loads the desktop library that sits beside the program.
Result<const DesktopApi*> load_desktop();

inline constexpr const char* DESKTOP_LIBRARY = "libvornhub-desktop.so";
inline constexpr const char* DESKTOP_ENTRY = "vornhub_desktop_api";

}  // namespace shell
