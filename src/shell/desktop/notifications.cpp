// Desktop notifications through the session's org.freedesktop.Notifications service (libnotify).
// libnotify keeps process-wide state without locks and waits on the bus for every notification,
// so all of it lives on one thread of its own with its own main context: the service's replies,
// actions and close signals are handled there, and neither the window nor a monitor ever waits
// on the notification service. Whether the service is there is asked on the bus itself, once the
// interface is ready; the library is loaded only for the first notification shown.
#include <dlfcn.h>
#include <libnotify/notify.h>
#include <pthread.h>

#include <cstring>
#include <future>
#include <thread>

#include "app_log/app_log.hpp"
#include "config/app_config.hpp"
#include "platform/glib_error.hpp"
#include "shell/desktop/web_window.hpp"
#include "shell/run_soon.hpp"

namespace shell {

using platform::take_error_text;
namespace {

constexpr const char* APP_NAME = "VORN Hub";
constexpr const char* DEFAULT_ACTION = "default";

bool body_markup = false;  // the service reads bodies as markup: ours are plain text

struct Notify {
  decltype(&notify_is_initted) is_initted = nullptr;
  decltype(&notify_init) init = nullptr;
  decltype(&notify_notification_new) create = nullptr;
  decltype(&notify_notification_set_app_name) set_app_name = nullptr;
  decltype(&notify_notification_set_hint_string) set_hint = nullptr;
  decltype(&notify_notification_set_image_from_pixbuf) set_image = nullptr;
  decltype(&notify_notification_add_action) add_action = nullptr;
  decltype(&notify_notification_show) show = nullptr;
};

template <typename F>
bool bind(void* lib, F& out, const char* name) {
  out = reinterpret_cast<F>(dlsym(lib, name));
  return out != nullptr;
}

// Loaded once, on the notification thread, and kept; null when the library is missing.
const Notify* notify() {
  static const Notify* loaded = []() -> const Notify* {
    void* lib = dlopen("libnotify.so.4", RTLD_LAZY | RTLD_LOCAL);
    if (lib == nullptr) return nullptr;
    static Notify n;
    const bool all = bind(lib, n.is_initted, "notify_is_initted") &&
                     bind(lib, n.init, "notify_init") &&
                     bind(lib, n.create, "notify_notification_new") &&
                     bind(lib, n.set_app_name, "notify_notification_set_app_name") &&
                     bind(lib, n.set_hint, "notify_notification_set_hint_string") &&
                     bind(lib, n.set_image, "notify_notification_set_image_from_pixbuf") &&
                     bind(lib, n.add_action, "notify_notification_add_action") &&
                     bind(lib, n.show, "notify_notification_show");
    return all ? &n : nullptr;
  }();
  return loaded;
}

// The notification thread's context, made once and kept for the life of the process.
GMainContext* notify_context() {
  static GMainContext* context = [] {
    GMainContext* c = g_main_context_new();
    std::thread([c] {
      pthread_setname_np(pthread_self(), "vornhub-notify");
      g_main_context_push_thread_default(c);
      GMainLoop* loop = g_main_loop_new(c, FALSE);
      g_main_loop_run(loop);
    }).detach();
    return c;
  }();
  return context;
}

struct Activation {
  std::function<void()> on_default;
};

void on_action(NotifyNotification*, char*, gpointer data) {
  auto* activation = static_cast<Activation*>(data);
  if (activation->on_default) run_soon(nullptr, activation->on_default);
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
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      default:
        out += c;
    }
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

constexpr const char* SERVICE = "org.freedesktop.Notifications";
constexpr const char* SERVICE_PATH = "/org/freedesktop/Notifications";
constexpr int SERVICE_TIMEOUT_MS = 5000;

// One call to the service, as libnotify makes it (the service may be started for it); the reply
// to unref, or null with `error` set.
GVariant* call_service(GDBusConnection* bus, const char* method, const GVariantType* reply,
                       GError** error) {
  return g_dbus_connection_call_sync(bus, SERVICE, SERVICE_PATH, SERVICE, method, nullptr, reply,
                                     G_DBUS_CALL_FLAGS_NONE, SERVICE_TIMEOUT_MS, nullptr, error);
}

Status ask_service() {
  GError* error = nullptr;
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
  if (bus == nullptr) return Error{"no session bus: " + take_error_text(error)};
  GVariant* info = call_service(bus, "GetServerInformation", G_VARIANT_TYPE("(ssss)"), &error);
  if (info == nullptr) {
    g_clear_error(&error);
    g_object_unref(bus);
    return Error{"no org.freedesktop.Notifications service on the session bus"};
  }
  g_variant_unref(info);
  if (GVariant* caps = call_service(bus, "GetCapabilities", G_VARIANT_TYPE("(as)"), &error)) {
    GVariant* list = g_variant_get_child_value(caps, 0);
    g_autofree const gchar** names = g_variant_get_strv(list, nullptr);
    body_markup = names != nullptr && g_strv_contains(names, "body-markup");
    g_variant_unref(list);
    g_variant_unref(caps);
  }
  g_clear_error(&error);
  g_object_unref(bus);
  return success();
}

void show(const std::string& summary, const std::string& body, const std::string& action,
          std::function<void()> on_default) {
  const Notify* lib = notify();
  if (lib == nullptr) {
    app_log::write("WARN", "Notifications: not shown (libnotify cannot be loaded)");
    return;
  }
  if (!lib->is_initted() && !lib->init(APP_NAME)) {
    app_log::write("WARN", "Notifications: not shown (libnotify did not start)");
    return;
  }
  const std::string text = body_markup ? escape_markup(body) : body;
  NotifyNotification* n = lib->create(summary.c_str(), text.c_str(), nullptr);
  lib->set_app_name(n, APP_NAME);
  lib->set_hint(n, "desktop-entry", std::string(config::IDENTIFIER).c_str());
  if (GdkPixbuf* icon = largest_icon()) lib->set_image(n, icon);
  lib->add_action(n, DEFAULT_ACTION, action.c_str(), on_action,
                  new Activation{std::move(on_default)}, free_activation);
  g_signal_connect(n, "closed", G_CALLBACK(on_closed), nullptr);
  GError* error = nullptr;
  if (!lib->show(n, &error)) {
    // Nothing will close it: let it go now. The core has logged the notification already.
    app_log::write("WARN", "Notifications: not shown (" + take_error_text(error) + ")");
    g_object_unref(n);
  }
}

}  // namespace

Status notifications_ready() {
  auto answer = std::make_shared<std::promise<Status>>();
  auto future = answer->get_future();
  run_soon(notify_context(), [answer] { answer->set_value(ask_service()); });
  return future.get();
}

void show_notification(const std::string& summary, const std::string& body,
                       const std::string& action, std::function<void()> on_default) {
  run_soon(notify_context(), [summary, body, action, on_default = std::move(on_default)]() mutable {
    show(summary, body, action, std::move(on_default));
  });
}

}  // namespace shell
