// Inside of the shell, shared by its halves: the part linked into the program and the desktop
// part (GTK, WebKit) that is loaded at run time. Free of toolkit types.
#pragma once

#include <map>
#include <mutex>

#include "shell/app.hpp"
#include "shell/desktop.hpp"

namespace shell {

struct App::Impl {
  App* self = nullptr;
  Context context;
  std::unique_ptr<StateRegistry> state;
  std::vector<std::unique_ptr<Service>> services;
  SetupHook setup;
  InvokeHandler invoke;
  WindowEventHandler window_event;
  WindowStateHandler window_state;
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

  // Delivers an event to native listeners and to every window's page (main thread only).
  void deliver(const std::string& event, const Json& payload);
};

// A text argument of a shell operation, or `fallback` when it is missing or not a text.
inline std::string string_arg(const Json& args, const char* key, std::string fallback = {}) {
  auto it = args.find(key);
  return it != args.end() && it->is_string() ? it->get<std::string>() : fallback;
}

// Serialises a payload for a script; invalid UTF-8 is replaced rather than thrown on.
std::string to_json_text(const Json& value);

}  // namespace shell
