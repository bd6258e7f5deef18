// Whether the window is shown and has the input focus, reported as it changes, so that the core
// never has to ask the toolkit from a thread of its own.
#include "shell/desktop/web_window.hpp"

namespace shell {
namespace {

void on_change(GObject*, GParamSpec*, gpointer data) {
  auto* window = static_cast<WebWindow*>(data);
  window->app().window_state_changed(*window);
}

}  // namespace

void watch_window_state(WebWindow& window) {
  GObject* w = G_OBJECT(window.gtk_window());
  g_signal_connect(w, "notify::visible", G_CALLBACK(on_change), &window);
  g_signal_connect(w, "notify::is-active", G_CALLBACK(on_change), &window);
}

}  // namespace shell
