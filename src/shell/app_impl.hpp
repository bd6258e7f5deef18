// Inside of the shell, shared by its halves: the part linked into the program and the desktop
// part (GTK, WebKit) that is loaded at run time. Free of toolkit types.
#pragma once

#include <map>
#include <mutex>

#include "shell/app.hpp"
#include "shell/desktop.hpp"
#include "shell/held_events.hpp"
#include "shell/page_life.hpp"
#include "shell/page_message.hpp"

namespace shell {

struct App::Impl final : PageEvents {
  App* self = nullptr;
  Context context;
  std::unique_ptr<StateRegistry> state;
  std::vector<std::unique_ptr<Service>> services;
  SetupHook setup;
  InvokeHandler invoke;
  WindowEventHandler window_event;
  WindowStateHandler window_state;
  std::function<void(Window&)> shown_again;
  PageEndHandler page_end;
  RunEventHandler run_event;
  std::vector<std::string> args;
  bool automation = false;
  runtime::Runtime runtime;
  const DesktopApi* desktop = nullptr;
  std::vector<std::unique_ptr<Window>> windows;

  TrayMenuHandler tray_menu_handler;
  TrayIconHandler tray_icon_handler;

  std::mutex listeners_mutex;
  std::multimap<std::string, std::function<void(const Json&)>, std::less<>> once_listeners;

  // The page of each window, by label: whether it is shown, and the events held for it while
  // hidden. Guarded by held_mutex, so a monitor's thread can hold an event without waking the
  // main thread while every window is hidden.
  struct Page {
    bool shown = false;   // the window is shown and its page live: events go straight to it
    bool hidden = false;  // hidden by hide() and not shown since
    HeldEvents held;
    page_life::Life life;
  };
  std::mutex held_mutex;
  std::map<std::string, Page, std::less<>> pages;
  // The page process's policy: its clock and how long a window stays hidden before its page ends.
  std::function<page_life::Clock::time_point()> now = page_life::Clock::now;
  std::chrono::milliseconds page_end_delay{0};
  // Emitted events on their way to the main thread; while any is, later ones follow the same way
  // so none overtakes another.
  std::size_t in_flight = 0;

  // Delivers an event to native listeners at once and to every window's page: now when the
  // window is shown, when it is shown again otherwise (main thread only).
  void deliver(const std::string& event, const Json& payload);
  // Holds an emitted event from any thread when every window is hidden and no native listener
  // waits for it; false when it must go through the main thread.
  bool hold_while_hidden(std::string_view event, const Json& payload);
  bool showing(Window& window) override;
  void window_hidden(Window& window) override;
  void page_ready(Window& window);
  void page_process_ended(Window& window, const std::string& reason);

 private:
  // Hands a window's page what was held for it; the window is shown with its page live.
  void release_held(Window& window);
  void carry_out(Window& window, page_life::Act act);
  void arm_hidden_timer(Window& window);
  void arm_show_fallback(Window& window, unsigned seq);
  void hidden_timer_fired(const std::string& label);
};

// Serialises a payload for a script; invalid UTF-8 is replaced rather than thrown on.
std::string to_json_text(const Json& value);

// The script that hands one event to a page's bridge.
std::string dispatch_script(std::string_view event, const Json& payload);

}  // namespace shell
