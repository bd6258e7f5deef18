// The desktop shell: an application built from ordered services, shared state and hooks, with one
// window per configured record and a bridge between the window's web view and the core. This
// header stays free of GTK and WebKit types so the library root can assemble the program without
// seeing them.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "commands.hpp"
#include "common/host.hpp"
#include "shared_values.hpp"
#include "shell/context.hpp"

namespace tray_state {
struct TrayView;
}

namespace shell {

using Json = host::Json;
using Reply = commands::Reply;

class App;

// A service of the shell. Services are initialised when the application is built, in the order
// they were registered; what the page may call of them is in the shell operations' table
// (commands.cpp).
class Service {
 public:
  virtual ~Service() = default;
  virtual std::string_view name() const = 0;
  virtual Status init(App&) { return success(); }
  // Script placed in the page before the page's own scripts run.
  virtual std::string init_script() const { return {}; }
};

class Window;

// Where the events held for a hidden window's page wait, and where it is decided whether its page
// is ready to be seen (page_life.hpp). Only a window's own show and hide reach it, so the
// bookkeeping cannot be skipped or done twice.
class PageEvents {
 protected:
  ~PageEvents() = default;
  // Maps a window whose page has become ready after it was asked to show.
  static void map_window(Window& window);

 private:
  friend class Window;
  // Called as a hidden window is asked to show. True: its page has what was held for it and the
  // window maps now; false: it maps once its page is ready.
  virtual bool showing(Window& window) = 0;
  // Called once a window has been hidden.
  virtual void window_hidden(Window& window) = 0;
};

// A window of the app. Showing, hiding and focusing are the app's policy: the page gets what was
// held for it before the window maps, and its events are held again once it is hidden; a page
// ended while hidden is loaded again first. The desktop half only draws, in the hooks.
class Window {
 public:
  virtual ~Window() = default;
  virtual std::string_view label() const = 0;
  void show();
  void hide();
  // Raises the window and gives it the input focus, showing it first when hidden.
  void set_focus();
  virtual void unminimize() = 0;
  virtual void set_title(const std::string& title) = 0;
  virtual std::string title() const = 0;
  virtual bool is_visible() const = 0;
  virtual bool is_focused() const = 0;
  virtual bool is_minimized() const = 0;
  virtual bool is_maximized() const = 0;
  // Runs a script in the window's page; fire and forget.
  virtual void evaluate(const std::string& script) = 0;
  // The page process, as the app's policy decides: load the page (again), end its process.
  virtual void load_page() = 0;
  virtual void end_page() = 0;
  // A plain message where the page was, for a page that is not coming back.
  virtual void show_message(const std::string& text) = 0;

 protected:
  friend class PageEvents;
  explicit Window(PageEvents& pages) : pages_(pages) {}
  virtual void map() = 0;
  virtual void unmap() = 0;
  virtual void present() = 0;

 private:
  PageEvents& pages_;
};

enum class RunEvent { ExitRequested, Exit };

// A tray menu entry; an empty id makes a separator.
struct TrayMenuItem {
  std::string id;
  std::string label;
};
enum class TrayClick { LeftUp, Other };
// The id of the tray's "Update available" line.
inline constexpr std::string_view TRAY_UPDATE_ITEM = "update";
using TrayMenuHandler = std::function<void(App&, std::string_view id)>;
using TrayIconHandler = std::function<void(App&, TrayClick)>;
enum class WindowEvent { CloseRequested };
// What became of a window's page process: ended on its own and loading again, ended on its own
// too often and not loaded again, or ended by us because the window stayed hidden.
enum class PageEnd { Reloading, Stopped, EndedWhileHidden };
using PageEndHandler = std::function<void(Window&, PageEnd, const std::string& reason)>;

using SetupHook = std::function<Status(App&)>;
// Returns false when the name is not one of the program's commands.
using InvokeHandler =
    std::function<bool(App&, std::string_view command, const Json& args, Reply reply)>;
// Returns true to veto the default action (closing the window).
using WindowEventHandler = std::function<bool(Window&, WindowEvent)>;
using RunEventHandler = std::function<void(App&, RunEvent)>;
// Called on the main thread whenever a window is shown or hidden, or gains or loses the focus.
using WindowStateHandler = std::function<void(Window&)>;

class Builder {
 public:
  Builder();
  ~Builder();
  Builder& plugin(std::unique_ptr<Service> service);
  template <class T>
  Builder& manage(std::shared_ptr<T> value) {
    state_->manage(std::move(value));
    return *this;
  }
  Builder& setup(SetupHook hook);
  Builder& invoke_handler(InvokeHandler handler);
  Builder& on_window_event(WindowEventHandler handler);

  // Initialises the services in order, then the toolkit. A service may end the process here.
  Result<std::unique_ptr<App>> build(Context context);

 private:
  std::unique_ptr<StateRegistry> state_;
  std::vector<std::unique_ptr<Service>> services_;
  SetupHook setup_;
  InvokeHandler invoke_;
  WindowEventHandler window_event_;
};

class App final : public host::Host {
 public:
  struct Impl;
  explicit App(std::unique_ptr<Impl> impl);
  ~App() override;

  // Enters the event loop and never returns: the process ends inside it.
  [[noreturn]] void run(RunEventHandler handler);

  // Requests exit with `code`, through the event loop. Callable from any thread.
  void exit(int code);

  // The window with this label, or null.
  Window* get_window(std::string_view label);

  // Calls `handler` for the first event of this name from the interface; later ones are unseen.
  void listen_once(std::string_view event, std::function<void(const Json&)> handler);

  // Creates the tray icon with its menu; it lives as long as the process.
  Status create_tray(std::vector<TrayMenuItem> menu, TrayMenuHandler on_menu,
                     TrayIconHandler on_icon);
  // Draws the tray's state above its menu (main thread only). A menu entry of it that can be
  // activated reaches the menu handler with the id TRAY_UPDATE_ITEM.
  void show_tray_state(const tray_state::TrayView& view);

  // Registers a service after the build; it is initialised at once.
  Status register_service(std::unique_ptr<Service> service);

  Service* service(std::string_view name);

  // Replaces the handler of window shows, hides and focus changes (main thread only).
  void on_window_state(WindowStateHandler handler);

  // Replaces the handler called as a window hidden by hide() is shown again (main thread only).
  void on_window_shown_again(std::function<void(Window&)> handler);

  // Replaces the handler told when a window's page process ends (main thread only).
  void on_page_end(PageEndHandler handler);

  // Whether the desktop's notification service answers (any thread but the main one: it waits on
  // the bus), and one notification through it (any thread, returns at once); `action` labels the
  // button that runs `on_default`, on the main thread.
  Status notifications_ready();
  void show_notification(const std::string& summary, const std::string& body,
                         const std::string& action, std::function<void()> on_default);

  // Time since the last keyboard or pointer input, from the desktop half's X11 query. Any thread.
  Result<std::chrono::milliseconds> x11_idle_time() const;

  // ---- for the desktop half: what the toolkit reports, handed to the app's handlers ----------

  // Runs one of the program's commands for the page; false when the name is not one.
  bool invoke(std::string_view command, const Json& args, Reply reply);
  // The bridge script and every service's script, placed in each page before its own.
  std::string page_script(const events::SharedStart& start) const;
  // An event from a page: to native listeners at once, to every window's page now or, while it
  // is hidden, when it is shown again (main thread only).
  void deliver(std::string_view event, const Json& payload);
  // The page of a window said it is ready (it sent "frontend-ready").
  void page_ready(Window& window);
  // A window's page process ended other than at the policy's request; `reason` for the log.
  void page_process_ended(Window& window, const std::string& reason);
  // The window's close button; true when the handler vetoes closing.
  bool close_requested(Window& window);
  // The window was shown or hidden, or gained or lost the focus.
  void window_state_changed(Window& window);
  void tray_menu_chosen(std::string_view id);
  void tray_icon_clicked(TrayClick click);
  // Started with the automation flag: the web view may be driven by WebDriver.
  bool automation() const;
  PageEvents& page_events();

  // Command-line arguments after the program path.
  const std::vector<std::string>& args() const;
  const Context& context() const;

  // host::Host
  Result<std::filesystem::path> resolve_dir(host::Dir dir) const override;
  void emit(std::string_view event, const Json& payload) override;
  void run_on_main(std::function<void()> fn) override;
  StateRegistry& state() override;
  runtime::Runtime& runtime() override;

 private:
  std::unique_ptr<Impl> impl_;
};

// The program's command-line arguments after the program path, as the kernel recorded them.
std::vector<std::string> process_args();

}  // namespace shell
