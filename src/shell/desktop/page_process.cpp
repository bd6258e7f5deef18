// The window's page process as the app's policy asks: loaded, ended, or replaced by a plain
// message. The engine says why a process ended; an end we asked for is ours and not reported.
#include "shell/desktop/web_window.hpp"

namespace shell {
namespace {

void on_terminated(WebKitWebView*, WebKitWebProcessTerminationReason reason, gpointer data) {
  auto* window = static_cast<WebWindow*>(data);
  switch (reason) {
    case WEBKIT_WEB_PROCESS_TERMINATED_BY_API:
      return;
    case WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT:
      window->app().page_process_ended(*window, "exceeded its memory limit");
      return;
    case WEBKIT_WEB_PROCESS_CRASHED:
      window->app().page_process_ended(*window, "crashed");
      return;
  }
  window->app().page_process_ended(*window, "ended");
}

}  // namespace

void watch_page_process(WebWindow& window) {
  g_signal_connect(window.view(), "web-process-terminated", G_CALLBACK(on_terminated), &window);
}

// The engine starts a new page process for a load after its last one ended.
void WebWindow::load_page() {
  webkit_web_view_load_uri(view_, url_.c_str());
}

void WebWindow::end_page() {
  webkit_web_view_terminate_web_process(view_);
}

void WebWindow::show_message(const std::string& text) {
  GtkWidget* child = gtk_bin_get_child(GTK_BIN(window_));
  if (child != nullptr && GTK_IS_LABEL(child)) {
    gtk_label_set_text(GTK_LABEL(child), text.c_str());
    return;
  }
  // The view stays alive, out of sight: WebDriver and the bridge still hold it.
  g_object_ref(view_);
  if (child != nullptr) gtk_container_remove(GTK_CONTAINER(window_), child);
  GtkWidget* label = gtk_label_new(text.c_str());
  gtk_label_set_line_wrap(GTK_LABEL(label), TRUE);
  gtk_label_set_justify(GTK_LABEL(label), GTK_JUSTIFY_CENTER);
  gtk_label_set_selectable(GTK_LABEL(label), TRUE);
  gtk_container_add(GTK_CONTAINER(window_), label);
  gtk_widget_show(label);
}

}  // namespace shell
