// The desktop half's own types: a GTK window holding the web view.
#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include "shell/app_impl.hpp"

namespace shell {

class WebWindow final : public Window {
 public:
  WebWindow(App& app, const config::WindowRecord& record);
  ~WebWindow() override;

  std::string_view label() const override { return label_; }
  App& app() const { return app_; }
  void unminimize() override;
  void set_title(const std::string& title) override;
  std::string title() const override;
  bool is_visible() const override;
  bool is_focused() const override;
  bool is_minimized() const override;
  bool is_maximized() const override;
  void evaluate(const std::string& script) override;
  void load_page() override;
  void end_page() override;
  void show_message(const std::string& text) override;

  GtkWindow* gtk_window() const { return GTK_WINDOW(window_); }
  WebKitWebView* view() const { return view_; }

 protected:
  void map() override;
  void unmap() override;
  void present() override;

 private:
  App& app_;
  std::string label_;
  std::string url_;
  GtkWidget* window_ = nullptr;
  WebKitWebView* view_ = nullptr;
};

// Wires the bridge's message handler and scripts into a window's content manager.
void attach_bridge(App& app, WebWindow& window, WebKitUserContentManager* manager);

Status create_tray(App& app, const std::vector<TrayMenuItem>& menu);
void show_tray_state(App& app, const tray_state::TrayView& view);

// Idle time from the X11 screen-saver extension, over a display connection of its own.
Result<std::chrono::milliseconds> x11_idle_time();

// Desktop notifications (libnotify); see DesktopApi.
Status notifications_ready();
void show_notification(const std::string& summary, const std::string& body,
                       const std::string& action, std::function<void()> on_default);

// Sizes the window (and zooms its page) to fit its monitor's work area, now and as that changes.
void fit_to_work_area(GtkWindow* window, WebKitWebView* view, const config::WindowRecord& record);

// Tells the app whenever the window is shown or hidden, or gains or loses the input focus.
void watch_window_state(WebWindow& window);
// The engine's levers named in the settings: the web process's environment (before any thread)
// and a web context made with them.
void apply_engine_process_levers();
WebKitWebContext* new_web_context();

// Tells the app when the window's page process ends other than at its own request.
void watch_page_process(WebWindow& window);

// The default window icon at its sizes (GdkPixbuf), decoded once the toolkit is up.
GList* window_icons();

// A PNG of our resources, decoded as one: asking the loader to guess the type would read the
// desktop's whole MIME database for files whose type we know. Null with `error` set.
GdkPixbuf* pixbuf_from_png_resource(const char* path, GError** error);

}  // namespace shell
