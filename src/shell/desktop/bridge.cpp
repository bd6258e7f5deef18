// The IPC bridge: the page posts {cmd, args} as JSON text to one script-message handler, held in
// a script world of the top frame alone, and gets a promise.
// Shell operations ("plugin:<service>|<op>") pass the window's permission set first, then go
// through the shell operations' table; every other name goes to the application commands' table.
#include <cstdlib>
#include <memory>

#include "events.hpp"

#include "shell/desktop/web_window.hpp"
#include "shell/page_message.hpp"
#include "shell/page_operations.hpp"
#include "shell/permissions.hpp"

namespace shell {
namespace {

constexpr const char* HANDLER_NAME = "vorn";
// The handler exists only in this script world, and the world's one script runs in the top frame
// only: a frame of any origin, even one the page made itself, finds no handler to post to. The
// page's own bridge (bridge.js, in the page's world) reaches this one through events on the top
// document.
constexpr const char* BRIDGE_WORLD = "vornhub-bridge";
constexpr const char* WORLD_SCRIPT = R"JS((() => {
  const handler = window.webkit.messageHandlers.vorn;
  const answer = (id, reply) =>
    document.dispatchEvent(new CustomEvent('vorn-ipc-reply', { detail: JSON.stringify({ id, ...reply }) }));
  document.addEventListener('vorn-ipc-request', (e) => {
    if (typeof e.detail !== 'string') return;
    let id;
    try {
      id = JSON.parse(e.detail).id;
    } catch {
      return;
    }
    handler.postMessage(e.detail).then(
      (text) => answer(id, { text }),
      (err) => answer(id, { error: String(err && err.message !== undefined ? err.message : err) }));
  });
})();)JS";

// The reply side of one call; it answers exactly once, on the main thread, using the calling
// page's own JavaScript context.
struct PendingReply {
  WebKitScriptMessageReply* reply;
  JSCContext* context;
  bool answered = false;
  PendingReply(WebKitScriptMessageReply* r, JSCContext* c)
      : reply(webkit_script_message_reply_ref(r)), context(JSC_CONTEXT(g_object_ref(c))) {}
  ~PendingReply() {
    if (!answered) webkit_script_message_reply_return_error_message(reply, "call dropped");
    webkit_script_message_reply_unref(reply);
    g_object_unref(context);
  }
  PendingReply(const PendingReply&) = delete;
  PendingReply& operator=(const PendingReply&) = delete;
};

Reply make_reply(WebKitScriptMessageReply* reply, JSCContext* context) {
  auto pending = std::make_shared<PendingReply>(reply, context);
  return [pending](Result<Json> result) {
    if (pending->answered) return;
    pending->answered = true;
    if (!result) {
      webkit_script_message_reply_return_error_message(pending->reply, result.error().c_str());
      return;
    }
    // The page gets the JSON text and parses it itself: a value built here reaches the web
    // process with its object keys reordered.
    const std::string text = to_json_text(*result);
    JSCValue* value = jsc_value_new_string(pending->context, text.c_str());
    webkit_script_message_reply_return_value(pending->reply, value);
    g_object_unref(value);
  };
}

Result<Json> missing(const char* what) {
  return Error{std::string("missing argument ") + what};
}

// The page's operations with the window's own, which need the toolkit. One lives for one call of
// one window's page.
class DesktopOperations final : public PageOperations {
 public:
  DesktopOperations(App& app, WebWindow& caller) : PageOperations(app), caller_(caller) {}

  // "frontend-ready" says which page is ready: the caller's. The policy hears it before the
  // event's own listeners do.
  void event_emit(const Json& args, Reply& reply) override {
    if (string_arg(args, "event") == events::FRONTEND_READY) app_.page_ready(caller_);
    PageOperations::event_emit(args, reply);
  }
  void app_shell_version(const Json&, Reply& reply) override {
    reply(Json("WebKitGTK " + std::to_string(webkit_get_major_version()) + "." +
               std::to_string(webkit_get_minor_version()) + "." +
               std::to_string(webkit_get_micro_version())));
  }
  void window_title(const Json& args, Reply& reply) override {
    with_target(args, reply, [&](WebWindow& w) { reply(Json(w.title())); });
  }
  void window_is_visible(const Json& args, Reply& reply) override {
    with_target(args, reply, [&](WebWindow& w) { reply(Json(w.is_visible())); });
  }
  void window_is_focused(const Json& args, Reply& reply) override {
    with_target(args, reply, [&](WebWindow& w) { reply(Json(w.is_focused())); });
  }
  void window_is_minimized(const Json& args, Reply& reply) override {
    with_target(args, reply, [&](WebWindow& w) { reply(Json(w.is_minimized())); });
  }
  void window_is_maximized(const Json& args, Reply& reply) override {
    with_target(args, reply, [&](WebWindow& w) { reply(Json(w.is_maximized())); });
  }
  void window_is_resizable(const Json& args, Reply& reply) override {
    with_target(args, reply, [&](WebWindow& w) {
      reply(Json(gtk_window_get_resizable(w.gtk_window()) != FALSE));
    });
  }
  void window_is_decorated(const Json& args, Reply& reply) override {
    with_target(args, reply, [&](WebWindow& w) {
      reply(Json(gtk_window_get_decorated(w.gtk_window()) != FALSE));
    });
  }
  void window_scale_factor(const Json& args, Reply& reply) override {
    with_target(args, reply, [&](WebWindow& w) { reply(Json(scale_of(w))); });
  }
  void window_size(const Json& args, Reply& reply) override {
    with_target(args, reply, [&](WebWindow& w) {
      reply(scaled_pair(w, gtk_window_get_size, "width", "height"));
    });
  }
  void window_position(const Json& args, Reply& reply) override {
    with_target(args, reply,
                [&](WebWindow& w) { reply(scaled_pair(w, gtk_window_get_position, "x", "y")); });
  }
  void window_set_title(const Json& args, Reply& reply) override {
    with_target(args, reply, [&](WebWindow& w) {
      const auto value = args.find("value");
      if (value == args.end() || !value->is_string()) {
        reply(missing("value"));
        return;
      }
      w.set_title(value->get<std::string>());
      reply(Json(nullptr));
    });
  }
  void window_toggle_maximize(const Json& args, Reply& reply) override {
    with_target(args, reply, [&](WebWindow& w) {
      if (w.is_maximized())
        gtk_window_unmaximize(w.gtk_window());
      else
        gtk_window_maximize(w.gtk_window());
      reply(Json(nullptr));
    });
  }

 private:
  // The window named by "label", the calling one when there is none.
  template <class F>
  void with_target(const Json& args, Reply& reply, F&& act) {
    auto* target = static_cast<WebWindow*>(
        app_.get_window(string_arg(args, "label", std::string(caller_.label()))));
    if (target == nullptr) {
      reply(Error{"window not found"});
      return;
    }
    act(*target);
  }
  // Two of the window's measures in device pixels, as the page counts them.
  static Json scaled_pair(WebWindow& w, void (*read)(GtkWindow*, gint*, gint*), const char* first,
                          const char* second) {
    int a = 0, b = 0;
    read(w.gtk_window(), &a, &b);
    const int scale = scale_of(w);
    return Json{{first, a * scale}, {second, b * scale}};
  }
  static int scale_of(WebWindow& w) {
    return gtk_widget_get_scale_factor(GTK_WIDGET(w.gtk_window()));
  }

  WebWindow& caller_;
};

void route(App& app, WebWindow& window, const std::string& cmd, const Json& args, Reply reply) {
  if (!cmd.starts_with("plugin:")) {
    if (!app.invoke(cmd, args, reply)) reply(Error{"command " + cmd + " not found"});
    return;
  }
  auto op = parse_shell_op(cmd);
  if (!op) {
    reply(Error{op.error() + ": " + cmd});
    return;
  }
  if (auto allowed = check_permission(window.label(), app.context().permissions, *op); !allowed) {
    reply(Error{allowed.error()});
    return;
  }
  DesktopOperations operations(app, window);
  if (!commands::dispatch_shell_operation(operations, op->service, op->op, args, reply)) {
    reply(Error{"unknown shell operation " + op->service + "." + op->op});
  }
}

gboolean on_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                    gpointer data) {
  auto* window = static_cast<WebWindow*>(data);
  Reply answer = make_reply(reply, jsc_value_get_context(value));
  std::string text;
  if (jsc_value_is_string(value)) {
    char* chars = jsc_value_to_string(value);
    text = chars != nullptr ? chars : "";
    g_free(chars);
  }
  auto message = read_page_message(text);
  if (!message) {
    answer(Error{message.error()});
    return TRUE;
  }
  route(window->app(), *window, message->cmd, message->args, std::move(answer));
  return TRUE;
}

// Whether the page is worked with a finger: the seat has a touch screen, or the deployment says.
bool touch_screen(WebWindow& window) {
  GdkSeat* seat =
      gdk_display_get_default_seat(gtk_widget_get_display(GTK_WIDGET(window.gtk_window())));
  const bool seat_touch =
      seat != nullptr && (gdk_seat_get_capabilities(seat) & GDK_SEAT_CAPABILITY_TOUCH) != 0;
  return events::touch_mode(seat_touch, std::getenv("VORNHUB_TOUCH"));
}

}  // namespace

void attach_bridge(App& app, WebWindow& window, WebKitUserContentManager* manager) {
  WebKitUserScript* world_script = webkit_user_script_new_for_world(
      WORLD_SCRIPT, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
      WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, BRIDGE_WORLD, nullptr, nullptr);
  webkit_user_content_manager_add_script(manager, world_script);
  webkit_user_script_unref(world_script);
  const std::string script = app.page_script({.touch = touch_screen(window)});
  WebKitUserScript* user_script =
      webkit_user_script_new(script.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                             WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(manager, user_script);
  webkit_user_script_unref(user_script);
  webkit_user_content_manager_register_script_message_handler_with_reply(manager, HANDLER_NAME,
                                                                         BRIDGE_WORLD);
  g_signal_connect(manager,
                   (std::string("script-message-with-reply-received::") + HANDLER_NAME).c_str(),
                   G_CALLBACK(on_message), &window);
}

}  // namespace shell
