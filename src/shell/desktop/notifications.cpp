// Desktop notifications through the session's org.freedesktop.Notifications service (libnotify).
// libnotify keeps one process-wide proxy without locks of its own: every call here goes through
// one mutex. The proxy is made off the main thread but with no main context of that thread, so
// the service's action and close signals arrive on the main loop.
#include <libnotify/notify.h>

#include <cstring>
#include <mutex>

#include "app_log.hpp"
#include "config/app_config.hpp"
#include "shell/desktop/web_window.hpp"
#include "shell/glib_error.hpp"

namespace shell {
namespace {

constexpr const char* APP_NAME = "VORN Hub";
constexpr const char* DEFAULT_ACTION = "default";

std::mutex notify_mutex;
bool body_markup = false;  // the service reads bodies as markup: ours are plain text

struct Activation {
  std::function<void()> on_default;
};

void on_action(NotifyNotification*, char*, gpointer data) {
  auto* activation = static_cast<Activation*>(data);
  if (activation->on_default) activation->on_default();
}

void free_activation(gpointer data) {
  delete static_cast<Activation*>(data);
}

// The notification is kept until the service closes it, so its default action can still be heard.
void on_closed(NotifyNotification* notification, gpointer) {
  g_object_unref(notification);
}

// Only what markup would read as a tag or an entity; quotes stay as they are.
std::string escape_markup(const std::string& text) {
  std::string out;
  for (char c : text) {
    if (c == '&')
      out += "&amp;";
    else if (c == '<')
      out += "&lt;";
    else if (c == '>')
      out += "&gt;";
    else
      out += c;
  }
  return out;
}

// The largest default window icon, shown beside the text.
GdkPixbuf* largest_icon() {
  GdkPixbuf* best = nullptr;
  for (GList* it = window_icons(); it != nullptr; it = it->next) {
    auto* pixbuf = static_cast<GdkPixbuf*>(it->data);
    if (best == nullptr || gdk_pixbuf_get_width(pixbuf) > gdk_pixbuf_get_width(best)) best = pixbuf;
  }
  return best;
}

}  // namespace

Status notifications_ready() {
  std::lock_guard lock(notify_mutex);
  if (!notify_is_initted() && !notify_init(APP_NAME)) return Error{"libnotify did not start"};
  char* name = nullptr;
  if (!notify_get_server_info(&name, nullptr, nullptr, nullptr)) {
    return Error{"no org.freedesktop.Notifications service on the session bus"};
  }
  g_free(name);
  GList* caps = notify_get_server_caps();
  body_markup = g_list_find_custom(caps, "body-markup",
                                   reinterpret_cast<GCompareFunc>(std::strcmp)) != nullptr;
  g_list_free_full(caps, g_free);
  return success();
}

void show_notification(const std::string& summary, const std::string& body,
                       std::function<void()> on_default) {
  std::lock_guard lock(notify_mutex);
  const std::string text = body_markup ? escape_markup(body) : body;
  NotifyNotification* n = notify_notification_new(summary.c_str(), text.c_str(), nullptr);
  notify_notification_set_app_name(n, APP_NAME);
  notify_notification_set_hint_string(n, "desktop-entry", std::string(config::IDENTIFIER).c_str());
  if (GdkPixbuf* icon = largest_icon()) notify_notification_set_image_from_pixbuf(n, icon);
  notify_notification_add_action(n, DEFAULT_ACTION, "Open", on_action,
                                 new Activation{std::move(on_default)}, free_activation);
  g_signal_connect(n, "closed", G_CALLBACK(on_closed), nullptr);
  GError* error = nullptr;
  if (!notify_notification_show(n, &error)) {
    // Nothing will close it: let it go now. The core has logged the notification already.
    app_log::write("WARN", "Notifications: not shown (" + take_error_text(error) + ")");
    g_object_unref(n);
  }
}

}  // namespace shell
