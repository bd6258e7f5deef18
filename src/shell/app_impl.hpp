// Inside of the shell: GTK and WebKit types live here and in the shell's .cpp files only.
#pragma once

#include <map>
#include <mutex>

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include "shell/app.hpp"

namespace shell {

class WebWindow final : public Window {
 public:
  WebWindow(App& app, const config::WindowRecord& record);
  ~WebWindow() override;

  std::string_view label() const override { return label_; }
  App& app() const { return app_; }
  void show() override;
  void hide() override;
  void unminimize() override;
  void set_focus() override;
  void set_title(const std::string& title) override;
  std::string title() const override;
  bool is_visible() const override;
  bool is_focused() const override;
  bool is_minimized() const override;
  bool is_maximized() const override;

  // Runs a script in the page; fire and forget.
  void evaluate(const std::string& script);

  GtkWindow* gtk_window() const { return GTK_WINDOW(window_); }
  WebKitWebView* view() const { return view_; }

 private:
  App& app_;
  std::string label_;
  GtkWidget* window_ = nullptr;
  WebKitWebView* view_ = nullptr;
};

struct App::Impl {
  App* self = nullptr;
  Context context;
  std::unique_ptr<StateRegistry> state;
  std::vector<std::unique_ptr<Service>> services;
  SetupHook setup;
  InvokeHandler invoke;
  WindowEventHandler window_event;
  RunEventHandler run_event;
  std::vector<std::string> args;
  bool automation = false;
  runtime::Runtime runtime;
  WebKitWebContext* web_context = nullptr;
  std::vector<std::unique_ptr<WebWindow>> windows;

  TrayMenuHandler tray_menu_handler;
  TrayIconHandler tray_icon_handler;
  GtkWidget* tray_menu = nullptr;
  GObject* tray_object = nullptr;

  std::mutex listeners_mutex;
  std::multimap<std::string, std::function<void(const Json&)>, std::less<>> once_listeners;

  // Delivers an event to native listeners and to every window's page (main thread only).
  void deliver(const std::string& event, const Json& payload);
};

// The embedded-file scheme and the web context every window shares.
inline constexpr const char* UI_SCHEME = "vorn";
inline constexpr const char* UI_ORIGIN = "vorn://localhost/";
WebKitWebContext* create_web_context(App& app);

// Wires the bridge's message handler and scripts into a window's content manager.
void attach_bridge(App& app, WebWindow& window, WebKitUserContentManager* manager);

// Serialises a payload for a script; invalid UTF-8 is replaced rather than thrown on.
std::string to_json_text(const Json& value);

}  // namespace shell
