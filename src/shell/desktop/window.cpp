/*
 * Builds a GTK window around a WebKit view, points it at the embedded interface and answers what
 * the rest of the program asks of it. The constructor applies the window record, makes the view in
 * a web context shared by every window, hooks up the bridge and the signal handlers, and only then
 * loads the page. Navigation and close requests come back through those handlers, which either
 * decide themselves or ask the App. The handlers hold raw pointers to the WebWindow or the App, so
 * both must outlive the signals that carry them.
 */
#include <cstring>
#include <string>

#include "config/settings.hpp"
#include "shell/desktop/embedded_scheme.hpp"
#include "shell/desktop/web_window.hpp"

namespace shell {
namespace {

// The window shows the embedded interface and nothing else: other navigations and new windows
// are refused (links meant for a browser go through the opener instead).
gboolean decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                       WebKitPolicyDecisionType type, gpointer) {
  // FALSE hands the decision back to WebKit's default handling, so responses to requests already
  // let through load as usual.
  if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) return FALSE;
  if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) {
    auto* action = webkit_navigation_policy_decision_get_navigation_action(
        WEBKIT_NAVIGATION_POLICY_DECISION(decision));
    const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
    if (uri != nullptr && std::strncmp(uri, UI_ORIGIN, std::strlen(UI_ORIGIN)) == 0) {
      webkit_policy_decision_use(decision);
      return TRUE;
    }
  }
  // Reached by new-window requests, and by navigations with no URI or one outside the interface's
  // origin. TRUE tells WebKit that the decision is already made.
  webkit_policy_decision_ignore(decision);
  return TRUE;
}

// TRUE from a delete-event handler keeps the window open, while FALSE lets GTK go on and destroy
// it, so the answer of close_requested settles which happens.
gboolean on_delete(GtkWidget*, GdkEvent*, gpointer data) {
  auto* window = static_cast<WebWindow*>(data);
  return window->app().close_requested(*window) ? TRUE : FALSE;
}

// Gives an automation session the main window's existing view instead of a new one. The window is
// looked up at each request, and the answer is null while there is none.
WebKitWebView* automation_view(WebKitAutomationSession*, gpointer data) {
  auto* app = static_cast<App*>(data);
  auto* window = static_cast<WebWindow*>(app->get_window(config::MAIN_WINDOW.label));
  return window != nullptr ? window->view() : nullptr;
}

// Names the application to the session, then connects the handler that supplies its view. The
// session keeps its own reference to the info, so ours is released here; data is the App, passed
// on unchanged.
void on_automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer data) {
  WebKitApplicationInfo* info = webkit_application_info_new();
  webkit_application_info_set_name(info, std::string(config::PRODUCT_NAME).c_str());
  webkit_application_info_set_version(info, 0, 1, 0);
  webkit_automation_session_set_application_info(session, info);
  webkit_application_info_unref(info);
  g_signal_connect(session, "create-web-view", G_CALLBACK(automation_view), data);
}

// One web context for every window, made with the first one.
WebKitWebContext* web_context(App& app) {
  // Set by the first call and returned as it is afterwards, so the setup below runs once, with the
  // first caller's App.
  static WebKitWebContext* shared = nullptr;
  if (shared != nullptr) return shared;
  WebKitWebContext* context = shared = new_web_context();
  // The scheme has to be known to the context before a view loads a page from it.
  webkit_web_context_register_uri_scheme(context, UI_SCHEME, serve_embedded, nullptr, nullptr);
  // Before the first web process starts; the engine then needs bwrap and xdg-dbus-proxy.
  if (config::settings().web_process_sandbox) webkit_web_context_set_sandbox_enabled(context, TRUE);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
  webkit_security_manager_register_uri_scheme_as_secure(security, UI_SCHEME);
  if (app.automation()) {
    webkit_web_context_set_automation_allowed(context, TRUE);
    g_signal_connect(context, "automation-started", G_CALLBACK(on_automation_started), &app);
  }
  return context;
}

}  // namespace

// The order matters: the context and content manager go in as the view is created, the fitting
// follows the record's sizes, and loading waits until the bridge and handlers are connected.
WebWindow::WebWindow(App& app, const config::WindowRecord& record)
    : Window(app.page_events()),
      app_(app),
      label_(record.label),
      url_(std::string(UI_ORIGIN) + std::string(record.url)) {
  window_ = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  GtkWindow* w = GTK_WINDOW(window_);
  gtk_window_set_title(w, std::string(record.title).c_str());
  gtk_window_set_default_size(w, record.width, record.height);
  gtk_window_set_resizable(w, record.resizable ? TRUE : FALSE);
  GdkGeometry geometry{};
  geometry.min_width = record.min_width;
  geometry.min_height = record.min_height;
  geometry.max_width = record.max_width;
  geometry.max_height = record.max_height;
  gtk_window_set_geometry_hints(w, nullptr, &geometry,
                                static_cast<GdkWindowHints>(GDK_HINT_MIN_SIZE | GDK_HINT_MAX_SIZE));
  gtk_window_set_decorated(w, record.decorations ? TRUE : FALSE);
  gtk_window_set_deletable(w, record.closable ? TRUE : FALSE);
  gtk_window_set_keep_above(w, record.always_on_top ? TRUE : FALSE);
  gtk_window_set_skip_taskbar_hint(w, record.skip_taskbar ? TRUE : FALSE);
  // Equal minimum and maximum sizes are what tells window managers not to offer maximize.
  if (record.centered) gtk_window_set_position(w, GTK_WIN_POS_CENTER);
  if (record.fullscreen) gtk_window_fullscreen(w);
  gtk_window_set_icon_list(w, window_icons());

  WebKitUserContentManager* manager = webkit_user_content_manager_new();
  // These properties can be set only at construction, hence g_object_new with the whole list. The
  // automation flag must match the context's, or the view could not be handed to a session.
  view_ = WEBKIT_WEB_VIEW(g_object_new(
      WEBKIT_TYPE_WEB_VIEW, "web-context", web_context(app), "user-content-manager", manager,
      "is-controlled-by-automation", app.automation() ? TRUE : FALSE, nullptr));
  // The view holds its own reference to the manager, which keeps the pointer good for
  // attach_bridge below.
  g_object_unref(manager);
  WebKitSettings* settings = webkit_web_view_get_settings(view_);
  webkit_settings_set_enable_developer_extras(settings, FALSE);
  webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
  // The interface is a static 800x600 page: composited rendering buys it nothing.
  webkit_settings_set_hardware_acceleration_policy(settings,
                                                   WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
  // Must come before load_page, so that the page finds the bridge in place when it starts.
  attach_bridge(app, *this, manager);
  g_signal_connect(view_, "decide-policy", G_CALLBACK(decide_policy), nullptr);
  // Replaces the size limits, resizable flag and centring set above with values fitted to the
  // monitor, so it has to run after them.
  fit_to_work_area(w, view_, record);
  // The container takes over the view's floating reference; from here view_ is a borrowed pointer
  // that lasts as long as the window.
  gtk_container_add(GTK_CONTAINER(window_), GTK_WIDGET(view_));
  // map() shows only the window itself, so the view has to be marked visible here.
  gtk_widget_show(GTK_WIDGET(view_));
  g_signal_connect(window_, "delete-event", G_CALLBACK(on_delete), this);
  watch_window_state(*this);
  watch_page_process(*this);
  // Creates the underlying GdkWindow without showing it, so a window that starts hidden has one
  // too.
  gtk_widget_realize(window_);

  load_page();
  if (record.visible) show();
}

// Destroying the window takes the view inside it along, so view_ needs no release of its own.
WebWindow::~WebWindow() {
  if (window_ != nullptr) gtk_widget_destroy(window_);
}

void WebWindow::map() {
  gtk_widget_show(window_);
}
void WebWindow::unmap() {
  gtk_widget_hide(window_);
}
void WebWindow::unminimize() {
  gtk_window_deiconify(gtk_window());
}
void WebWindow::present() {
  gtk_window_present(gtk_window());
}
void WebWindow::set_title(const std::string& title) {
  gtk_window_set_title(gtk_window(), title.c_str());
}
std::string WebWindow::title() const {
  const char* t = gtk_window_get_title(gtk_window());
  return t != nullptr ? t : "";
}
// Tells whether the window is shown, not whether it can be seen: a minimized window still counts
// as visible.
bool WebWindow::is_visible() const {
  return gtk_widget_get_visible(window_) != FALSE;
}
bool WebWindow::is_focused() const {
  return gtk_window_is_active(gtk_window()) != FALSE;
}
// Without a GdkWindow there is no state to read, and the answer is false.
bool WebWindow::is_minimized() const {
  GdkWindow* w = gtk_widget_get_window(window_);
  return w != nullptr && (gdk_window_get_state(w) & GDK_WINDOW_STATE_ICONIFIED) != 0;
}
bool WebWindow::is_maximized() const {
  return gtk_window_is_maximized(gtk_window()) != FALSE;
}

// Starts the script and returns without waiting. With no callback given, its result and any error
// it throws are dropped.
void WebWindow::evaluate(const std::string& script) {
  webkit_web_view_evaluate_javascript(view_, script.c_str(), static_cast<gssize>(script.size()),
                                      nullptr, nullptr, nullptr, nullptr, nullptr);
}

}  // namespace shell
