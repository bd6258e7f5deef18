/*
 * Turns the builder's services, state and handlers into an App, loads the desktop library that
 * does the toolkit work, and runs its loop until the process ends. An emitted event goes either
 * straight into the held lists of hidden pages or through the main loop to one-time listeners and
 * page scripts. `held_mutex` guards the page records and the count of deliveries under way,
 * `listeners_mutex` the one-time listeners. Handlers and page scripts run after these locks are
 * released, so they may emit or listen again.
 */
#include <dlfcn.h>
#include <gio/gio.h>
#include <glib-unix.h>
#include <limits.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <utility>

#include "app_log/logging.hpp"
#include "common/json_input.hpp"
#include "config/settings.hpp"
#include "shell/app_impl.hpp"
#include "shell/end_process.hpp"
#include "shell/paths.hpp"
#include "shell/run_soon.hpp"

namespace shell {
namespace {

constexpr std::string_view AUTOMATION_FLAG = "--automation";

// Ends the process from the main thread: the run-event handler hears both exit events, the
// logging service is flushed, and nothing is torn down that worker threads might still use.
[[noreturn]] void finish(App& app, const RunEventHandler& run_event, int code) {
  if (run_event) run_event(app, RunEvent::Exit);
  logging::flush();
  std::fflush(stdout);
  std::fflush(stderr);
  end_process(code);
}

}  // namespace

Result<const DesktopApi*> load_desktop() {
  char self[PATH_MAX];
  // readlink writes no terminating zero, so the string below is built from the returned length.
  const ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
  if (n <= 0) return Error{"cannot locate the program"};
  // The path handed to dlopen contains a slash, so that very file is opened and the library search
  // path is not consulted: the library has to sit beside the program.
  const std::filesystem::path dir =
      std::filesystem::path(std::string(self, static_cast<std::size_t>(n))).parent_path();
  // Lazy, as an executable's own libraries are bound: of the engine's hundred-odd libraries only
  // the functions called are looked up, not every one before the first frame.
  void* lib = dlopen((dir / DESKTOP_LIBRARY).c_str(), RTLD_LAZY | RTLD_LOCAL);
  if (lib == nullptr) return Error{dlerror()};
  using Entry = const DesktopApi* (*)();
  auto entry = reinterpret_cast<Entry>(dlsym(lib, DESKTOP_ENTRY));
  if (entry == nullptr) return Error{dlerror()};
  // The handle is left open on success, because the returned table's functions are called for as
  // long as the process runs.
  return entry();
}

std::string to_json_text(const Json& value) {
  return json_input::dump(value);
}

// The `&&` makes the script do nothing in a page that has no bridge yet. The name is encoded as
// JSON too, which quotes and escapes it: event `ready` with payload 1 ends in
// `dispatch("ready",1)`.
std::string dispatch_script(std::string_view event, const Json& payload) {
  return "window.__VORN_IPC__&&window.__VORN_IPC__.dispatch(" +
         to_json_text(Json(std::string(event))) + "," + to_json_text(payload) + ")";
}

// The kernel ends each argument with a zero byte, and an empty argument is kept. The nine bytes
// `app\0--x\0\0` are cut at 3, 7 and 8 into "app", "--x" and ""; dropping the program's name
// leaves the last two.
std::vector<std::string> process_args() {
  std::ifstream in("/proc/self/cmdline", std::ios::binary);
  const std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::vector<std::string> args;
  std::size_t start = 0;
  while (start < all.size()) {
    const std::size_t end = all.find('\0', start);
    const std::size_t stop = end == std::string::npos ? all.size() : end;
    args.emplace_back(all.substr(start, stop - start));
    start = stop + 1;
  }
  if (!args.empty()) args.erase(args.begin());
  return args;
}

// ---- Window -----------------------------------------------------------------------------------

// The page gets what was held while hidden before the window maps, so it is current when seen;
// a page that is not ready (ended while hidden, loading again) maps its window once it is.
void Window::show() {
  if (!is_visible() && !pages_.showing(*this)) return;
  map();
}

void Window::hide() {
  unmap();
  pages_.window_hidden(*this);
}

void Window::set_focus() {
  // The same check as in show(): after a show() that was put off, the usual set_focus() must not
  // present the window before its page is ready. map_window does both once it is.
  if (!is_visible() && !pages_.showing(*this)) return;
  present();
}

void PageEvents::map_window(Window& window) {
  window.map();
  window.present();
}

// ---- Builder ----------------------------------------------------------------------------------

Builder::Builder() : state_(std::make_unique<StateRegistry>()) {}
Builder::~Builder() = default;

Builder& Builder::plugin(std::unique_ptr<Service> service) {
  services_.push_back(std::move(service));
  return *this;
}
Builder& Builder::setup(SetupHook hook) {
  setup_ = std::move(hook);
  return *this;
}
Builder& Builder::invoke_handler(InvokeHandler handler) {
  invoke_ = std::move(handler);
  return *this;
}
Builder& Builder::on_window_event(WindowEventHandler handler) {
  window_event_ = std::move(handler);
  return *this;
}

// Moves the state, hooks and services out of the builder, so one builder makes one App. A failure
// on the way returns an error and destroys the half-built App.
Result<std::unique_ptr<App>> Builder::build(Context context) {
  auto impl = std::make_unique<App::Impl>();
  impl->context = std::move(context);
  impl->state = std::move(state_);
  impl->setup = std::move(setup_);
  impl->invoke = std::move(invoke_);
  impl->window_event = std::move(window_event_);
  impl->page_end_delay = config::settings().page_end_after_hidden;
  impl->args = process_args();
  for (const auto& a : impl->args) {
    if (a == AUTOMATION_FLAG) impl->automation = true;
  }
  // `impl` is moved into the App on the next line; the object itself stays where it is, so this
  // reference remains valid.
  App::Impl& inner = *impl;
  auto app = std::make_unique<App>(std::move(impl));
  // Services come up in registration order and before the toolkit, so a service may end a second
  // process before it opens any connection to the display.
  for (auto& service : services_) {
    // A service joins the list only after its init succeeds, so one that looks up another by name
    // finds just those registered before it. The desktop is not loaded yet at this point.
    if (auto s = service->init(*app); !s) {
      return Error{"failed to initialise service " + std::string(service->name()) + ": " +
                   s.error()};
    }
    inner.services.push_back(std::move(service));
  }
  auto desktop = load_desktop();
  if (!desktop) return Error{desktop.error()};
  // Stored before init, so App methods called from within the toolkit's start-up already reach the
  // desktop.
  inner.desktop = *desktop;
  if (auto up = (*desktop)->init(*app); !up) return Error{up.error()};
  return app;
}

// ---- App --------------------------------------------------------------------------------------

App::App(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {
  // The Impl is made before its App, so its way back can only be filled in here.
  impl_->self = this;
}
// unique_ptr has to see the complete Impl to delete it, so the destructor is defined here.
App::~App() = default;

void App::run(RunEventHandler handler) {
  impl_->run_event = std::move(handler);
  // Ctrl-C and a polite kill end the program the same way as an exit request.
  auto on_signal = +[](gpointer data) -> gboolean {
    // GLib calls this from the main loop and not in signal context, so it may allocate and take
    // locks.
    static_cast<App*>(data)->exit(0);
    return G_SOURCE_CONTINUE;
  };
  g_unix_signal_add(SIGINT, on_signal, this);
  g_unix_signal_add(SIGTERM, on_signal, this);
  // When the loop is ready: the configured windows first (hidden), then the setup step, in the
  // same turn, so the setup's subscriptions exist before any page script can run.
  run_on_main([this] {
    impl_->windows.push_back(impl_->desktop->create_window(*this, *impl_->context.window));
    {
      // Until this record exists, hold_while_hidden sees no pages and sends events through the
      // loop. Made before the setup step, it lets what the setup emits be held for the hidden
      // window.
      std::lock_guard lock(impl_->held_mutex);
      impl_->pages.try_emplace(std::string(impl_->windows.back()->label()));
    }
    if (impl_->setup) {
      // A failed setup ends the process with status 1, and the run-event handler hears neither
      // exit event.
      if (auto s = impl_->setup(*this); !s) {
        std::fprintf(stderr, "Failed to setup app: %s\n", s.error().c_str());
        logging::flush();
        end_process(1);
      }
    }
  });
  impl_->desktop->run_loop();
  // Reached when the loop returns by itself; the handler then hears Exit with no ExitRequested
  // before it.
  finish(*this, impl_->run_event, 0);
}

void App::exit(int code) {
  // Only queued here, so the caller goes on running after exit() returns. finish() does not
  // return: of several queued exits, the first to run sets the status.
  run_on_main([this, code] {
    if (impl_->run_event) impl_->run_event(*this, RunEvent::ExitRequested);
    finish(*this, impl_->run_event, code);
  });
}

Window* App::get_window(std::string_view label) {
  // The windows are made in the loop's first turn, so an earlier call gets null. The App keeps
  // ownership of what is returned.
  for (auto& w : impl_->windows) {
    if (w->label() == label) return w.get();
  }
  return nullptr;
}

void App::listen_once(std::string_view event, std::function<void(const Json&)> handler) {
  // The handler runs at the next delivery of the event and is then gone. While it waits,
  // hold_while_hidden lets that event through even with every window hidden.
  std::lock_guard lock(impl_->listeners_mutex);
  impl_->once_listeners.emplace(std::string(event), std::move(handler));
}

Status App::create_tray(std::vector<TrayMenuItem> menu, TrayMenuHandler on_menu,
                        TrayIconHandler on_icon) {
  // Stored before the tray is made, so its first click already finds them.
  impl_->tray_menu_handler = std::move(on_menu);
  impl_->tray_icon_handler = std::move(on_icon);
  return impl_->desktop->create_tray(*this, menu);
}

Status App::register_service(std::unique_ptr<Service> service) {
  // A service that fails here is dropped and the App goes on without it, whereas build() gives up.
  if (auto s = service->init(*this); !s) return s;
  impl_->services.push_back(std::move(service));
  return success();
}

Service* App::service(std::string_view name) {
  for (auto& s : impl_->services) {
    if (s->name() == name) return s.get();
  }
  return nullptr;
}

void App::on_window_state(WindowStateHandler handler) {
  impl_->window_state = std::move(handler);
}

void App::show_tray_state(const tray_state::TrayView& view) {
  impl_->desktop->show_tray_state(*this, view);
}

void App::on_window_shown_again(std::function<void(Window&)> handler) {
  impl_->shown_again = std::move(handler);
}

void App::on_page_end(PageEndHandler handler) {
  impl_->page_end = std::move(handler);
}

void App::page_ready(Window& window) {
  impl_->page_ready(window);
}

void App::page_process_ended(Window& window, const std::string& reason) {
  impl_->page_process_ended(window, reason);
}

Status App::notifications_ready() {
  return impl_->desktop->notifications_ready();
}

void App::show_notification(const std::string& summary, const std::string& body,
                            const std::string& action, std::function<void()> on_default) {
  impl_->desktop->show_notification(summary, body, action, std::move(on_default));
}

Result<std::chrono::milliseconds> App::x11_idle_time() const {
  const DesktopApi* desktop = impl_->desktop;
  // The desktop is null while services start in build(), and `idle_time` may be null in a loaded
  // one.
  if (desktop == nullptr || desktop->idle_time == nullptr) return Error{"no X support loaded"};
  return desktop->idle_time();
}

bool App::invoke(std::string_view command, const Json& args, Reply reply) {
  return impl_->invoke && impl_->invoke(*this, command, args, std::move(reply));
}

std::string App::page_script(const events::SharedStart& start) const {
  // The shared values come first, so the bridge and the services' scripts can read them as they
  // run. The newline between scripts keeps a closing `//` comment in one from swallowing the next.
  std::string script = events::shared_values_script(start);
  script += impl_->context.bridge_script;
  for (const auto& service : impl_->services) {
    script += '\n';
    script += service->init_script();
  }
  return script;
}

void App::deliver(std::string_view event, const Json& payload) {
  impl_->deliver(std::string(event), payload);
}

bool App::close_requested(Window& window) {
  return impl_->window_event && impl_->window_event(window, WindowEvent::CloseRequested);
}

void App::window_state_changed(Window& window) {
  if (impl_->window_state) impl_->window_state(window);
}

void App::tray_menu_chosen(std::string_view id) {
  if (impl_->tray_menu_handler) impl_->tray_menu_handler(*this, id);
}

void App::tray_icon_clicked(TrayClick click) {
  if (impl_->tray_icon_handler) impl_->tray_icon_handler(*this, click);
}

bool App::automation() const {
  return impl_->automation;
}

PageEvents& App::page_events() {
  return *impl_;
}

const std::vector<std::string>& App::args() const {
  return impl_->args;
}
const Context& App::context() const {
  return impl_->context;
}

Result<std::filesystem::path> App::resolve_dir(host::Dir dir) const {
  return shell::resolve_dir(dir, config::IDENTIFIER);
}

void App::emit(std::string_view event, const Json& payload) {
  // When this is false, hold_while_hidden has already raised `in_flight`; the task queued below
  // lowers it again. Without that pairing the count would never return to zero, and no later event
  // could be held directly.
  if (impl_->hold_while_hidden(event, payload)) return;
  run_on_main([this, event = std::string(event), payload] {
    {
      std::lock_guard lock(impl_->held_mutex);
      --impl_->in_flight;
    }
    impl_->deliver(event, payload);
  });
}

void App::run_on_main(std::function<void()> fn) {
  run_soon(nullptr, std::move(fn));
}

StateRegistry& App::state() {
  return *impl_->state;
}
runtime::Runtime& App::runtime() {
  return impl_->runtime;
}

void App::Impl::deliver(const std::string& event, const Json& payload) {
  std::vector<std::function<void(const Json&)>> once;
  {
    // The handlers are taken out under the lock and run after it. One that calls listen_once for
    // the same event therefore does not deadlock, and waits for the next delivery.
    std::lock_guard lock(listeners_mutex);
    auto [first, last] = once_listeners.equal_range(event);
    for (auto it = first; it != last; ++it) once.push_back(std::move(it->second));
    once_listeners.erase(first, last);
  }
  for (auto& handler : once) handler(payload);
  std::string script;
  for (auto& w : windows) {
    {
      std::lock_guard lock(held_mutex);
      Page& page = pages[std::string(w->label())];
      // A page that is not coming back hears nothing; one loading again hears what was held
      // once it is ready.
      if (page.life.page == page_life::Page::Stopped) continue;
      // The event is kept for a hidden window and also for a visible one whose page is still
      // loading, where a script would be lost.
      if (!w->is_visible() || page.life.page != page_life::Page::Live) {
        page.held.hold(event, payload);
        continue;
      }
    }
    // A window shown some other way than through show() still gets what was held first.
    release_held(*w);
    // Built for the first window that needs it and reused for the others; with all of them hidden,
    // the payload is never turned into text here.
    if (script.empty()) script = dispatch_script(event, payload);
    w->evaluate(script);
  }
}

// True when the event was put in the held lists and needs no turn of the main loop; false when the
// caller must queue a delivery, which is counted before returning.
bool App::Impl::hold_while_hidden(std::string_view event, const Json& payload) {
  bool listened = false;
  {
    std::lock_guard lock(listeners_mutex);
    listened = once_listeners.find(event) != once_listeners.end();
  }
  // The listeners' lock is already released, so the two are never held together and no locking
  // order has to be kept.
  std::lock_guard lock(held_mutex);
  // This runs on the emitting thread, so it reads the guarded `shown` flags and does not ask the
  // windows themselves. With no page recorded yet, nothing counts as hidden.
  const bool all_hidden =
      !pages.empty() &&
      std::none_of(pages.begin(), pages.end(), [](const auto& page) { return page.second.shown; });
  // A delivery under way forces later events through the loop as well. If A is queued and B were
  // held at once, the page would get B before A.
  if (listened || !all_hidden || in_flight > 0) {
    ++in_flight;
    return false;
  }
  for (auto& [label, page] : pages) {
    // A stopped page stores nothing, yet the event still counts as dealt with.
    if (page.life.page != page_life::Page::Stopped) page.held.hold(event, payload);
  }
  return true;
}

void App::Impl::release_held(Window& window) {
  std::vector<HeldEvent> events;
  bool again = false;
  {
    std::lock_guard lock(held_mutex);
    Page& page = pages[std::string(window.label())];
    // Set under the same lock that empties the list: an event emitted from now on is queued on the
    // main loop and cannot slip in among those being released.
    page.shown = true;
    // Read and cleared in one step, because deliver() calls this for each event to a visible
    // window: `shown_again` must run once per hiding, not once per event.
    again = std::exchange(page.hidden, false);
    events = page.held.take();
  }
  for (const auto& e : events) window.evaluate(dispatch_script(e.name, e.payload));
  // Called last, so the page has its held events before anything the handler emits.
  if (again && shown_again) shown_again(window);
}

}  // namespace shell
