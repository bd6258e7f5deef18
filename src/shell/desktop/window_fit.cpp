// Keeps the main window inside its monitor's work area (see shell/window_fit.hpp): fitted before
// it is first shown, and again when the monitors change or the window manager's frame is known.
#include <algorithm>
#include <optional>

#include "shell/desktop/web_window.hpp"
#include "shell/window_fit.hpp"

namespace shell {
namespace {

struct Fitting {
  GtkWindow* window;
  WebKitWebView* view;
  FitSize design;
  bool centered;
  FitSize frame;
  std::optional<WindowFit> applied;
  GdkScreen* screen = nullptr;  // outlives the window; held to let go of its signals
};

GdkMonitor* monitor_of(GtkWindow* window) {
  GdkDisplay* display = gtk_widget_get_display(GTK_WIDGET(window));
  GdkWindow* own = gtk_widget_get_window(GTK_WIDGET(window));
  GdkMonitor* monitor = nullptr;
  if (own != nullptr && gtk_widget_get_mapped(GTK_WIDGET(window))) {
    monitor = gdk_display_get_monitor_at_window(display, own);
  }
  if (monitor == nullptr) monitor = gdk_display_get_primary_monitor(display);
  if (monitor == nullptr) monitor = gdk_display_get_monitor(display, 0);
  return monitor;
}

void apply_fit(Fitting& f) {
  GdkMonitor* monitor = monitor_of(f.window);
  if (monitor == nullptr) return;
  GdkRectangle area{};
  gdk_monitor_get_workarea(monitor, &area);
  const WindowFit fit = fit_window(f.design, {area.x, area.y, area.width, area.height}, f.frame,
                                   gdk_monitor_get_scale_factor(monitor));
  if (f.applied == fit) return;
  f.applied = fit;
  // A window the toolkit holds unresizable keeps the size its content first asked for; equal
  // minimum and maximum sizes keep it as fixed for the user, and tell window managers not to offer
  // maximize.
  gtk_window_set_resizable(f.window, TRUE);
  GdkGeometry geometry{};
  geometry.min_width = geometry.max_width = fit.size.width;
  geometry.min_height = geometry.max_height = fit.size.height;
  gtk_window_set_geometry_hints(f.window, nullptr, &geometry,
                                static_cast<GdkWindowHints>(GDK_HINT_MIN_SIZE | GDK_HINT_MAX_SIZE));
  gtk_widget_set_size_request(GTK_WIDGET(f.view), fit.size.width, fit.size.height);
  gtk_window_set_default_size(f.window, fit.size.width, fit.size.height);
  gtk_window_resize(f.window, fit.size.width, fit.size.height);
  webkit_web_view_set_zoom_level(f.view, fit.zoom);
  if (f.centered) gtk_window_move(f.window, fit.x, fit.y);
}

// The frame is known once the window manager has framed the window and said how large it is.
gboolean on_frame_maybe_changed(GtkWidget* widget, GdkEvent*, gpointer data) {
  auto& f = *static_cast<Fitting*>(data);
  GdkWindow* own = gtk_widget_get_window(widget);
  if (own == nullptr) return FALSE;
  GdkRectangle outer{};
  gdk_window_get_frame_extents(own, &outer);
  // While the window manager refits its frame to a new size it reports none for a moment: a frame
  // once seen is kept, or the window would swing between two sizes.
  const FitSize frame{std::max(f.frame.width, outer.width - gdk_window_get_width(own)),
                      std::max(f.frame.height, outer.height - gdk_window_get_height(own))};
  if (frame != f.frame) {
    f.frame = frame;
    apply_fit(f);
  }
  return FALSE;
}

void on_monitors_changed(GdkScreen*, gpointer data) {
  apply_fit(*static_cast<Fitting*>(data));
}

void forget(gpointer data) {
  auto* f = static_cast<Fitting*>(data);
  if (f->screen != nullptr) g_signal_handlers_disconnect_by_data(f->screen, f);
  delete f;
}

}  // namespace

void fit_to_work_area(GtkWindow* window, WebKitWebView* view, const config::WindowRecord& record) {
  auto* f = new Fitting{window, view, {record.width, record.height}, record.centered, {}, {}};
  g_object_set_data_full(G_OBJECT(window), "vornhub-fit", f, forget);
  if (record.centered) gtk_window_set_position(window, GTK_WIN_POS_NONE);
  apply_fit(*f);
  g_signal_connect(window, "configure-event", G_CALLBACK(on_frame_maybe_changed), f);
  // The window manager announces its frame in a property of the window, after framing it.
  gtk_widget_add_events(GTK_WIDGET(window), GDK_PROPERTY_CHANGE_MASK);
  g_signal_connect(window, "property-notify-event", G_CALLBACK(on_frame_maybe_changed), f);
  f->screen = gtk_widget_get_screen(GTK_WIDGET(window));
  g_signal_connect(f->screen, "monitors-changed", G_CALLBACK(on_monitors_changed), f);
  g_signal_connect(f->screen, "size-changed", G_CALLBACK(on_monitors_changed), f);
}

}  // namespace shell
