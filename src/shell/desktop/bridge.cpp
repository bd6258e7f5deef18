// The IPC bridge: the page posts {cmd, args} as JSON text to one script-message handler and gets
// a promise.
// Shell operations ("plugin:<service>|<op>") pass the window's permission set first; every other
// name goes to the program's command dispatcher.
#include <memory>

#include "json_input.hpp"
#include "shell/desktop/web_window.hpp"
#include "shell/permissions.hpp"

namespace shell {
namespace {

constexpr const char* HANDLER_NAME = "vorn";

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

bool handle_app(std::string_view op, Reply& reply) {
  if (op == "version")
    reply(Json(std::string(config::VERSION)));
  else if (op == "name")
    reply(Json(std::string(config::PRODUCT_NAME)));
  else if (op == "identifier")
    reply(Json(std::string(config::IDENTIFIER)));
  else if (op == "shell_version") {
    reply(Json("WebKitGTK " + std::to_string(webkit_get_major_version()) + "." +
               std::to_string(webkit_get_minor_version()) + "." +
               std::to_string(webkit_get_micro_version())));
  } else
    return false;
  return true;
}

bool handle_event(App& app, std::string_view op, const Json& args, Reply& reply) {
  if (op == "listen" || op == "unlisten") {
    // Listeners live in the page; the bridge only admits the subscription.
    reply(Json(nullptr));
    return true;
  }
  if (op != "emit" && op != "emit_to") return false;
  const std::string event = string_arg(args, "event");
  if (event.empty()) {
    reply(missing("event"));
    return true;
  }
  const auto payload = args.find("payload");
  app.impl().deliver(event, payload != args.end() ? *payload : Json(nullptr));
  reply(Json(nullptr));
  return true;
}

bool handle_window(App& app, WebWindow& caller, std::string_view op, const Json& args,
                   Reply& reply) {
  auto* target = static_cast<WebWindow*>(
      app.get_window(string_arg(args, "label", std::string(caller.label()))));
  if (target == nullptr) {
    reply(Error{"window not found"});
    return true;
  }
  int w = 0, h = 0, x = 0, y = 0;
  gtk_window_get_size(target->gtk_window(), &w, &h);
  gtk_window_get_position(target->gtk_window(), &x, &y);
  const int scale = gtk_widget_get_scale_factor(GTK_WIDGET(target->gtk_window()));
  if (op == "title")
    reply(Json(target->title()));
  else if (op == "is_visible")
    reply(Json(target->is_visible()));
  else if (op == "is_focused")
    reply(Json(target->is_focused()));
  else if (op == "is_minimized")
    reply(Json(target->is_minimized()));
  else if (op == "is_maximized")
    reply(Json(target->is_maximized()));
  else if (op == "is_resizable")
    reply(Json(gtk_window_get_resizable(target->gtk_window()) != FALSE));
  else if (op == "is_decorated")
    reply(Json(gtk_window_get_decorated(target->gtk_window()) != FALSE));
  else if (op == "scale_factor")
    reply(Json(scale));
  else if (op == "inner_size" || op == "outer_size") {
    reply(Json{{"width", w * scale}, {"height", h * scale}});
  } else if (op == "inner_position" || op == "outer_position") {
    reply(Json{{"x", x * scale}, {"y", y * scale}});
  } else if (op == "set_title") {
    const auto value = args.find("value");
    if (value == args.end() || !value->is_string()) {
      reply(missing("value"));
    } else {
      target->set_title(value->get<std::string>());
      reply(Json(nullptr));
    }
  } else if (op == "toggle_maximize") {
    if (target->is_maximized())
      gtk_window_unmaximize(target->gtk_window());
    else
      gtk_window_maximize(target->gtk_window());
    reply(Json(nullptr));
  } else
    return false;
  return true;
}

bool handle_path(App& app, std::string_view op, const Json& args, Reply& reply) {
  namespace fs = std::filesystem;
  if (op == "resolve_directory") {
    const std::string kind = string_arg(args, "directory");
    Result<fs::path> dir = Error{"unknown directory kind: " + kind};
    if (kind == "AppData")
      dir = app.resolve_dir(host::Dir::AppData);
    else if (kind == "AppLocalData")
      dir = app.resolve_dir(host::Dir::AppLocalData);
    else if (kind == "AppLog")
      dir = app.resolve_dir(host::Dir::AppLog);
    if (dir)
      reply(Json(dir->string()));
    else
      reply(Error{dir.error()});
    return true;
  }
  if (op == "join") {
    const auto paths = args.find("paths");
    if (paths == args.end() || !paths->is_array()) {
      reply(missing("paths"));
      return true;
    }
    fs::path joined;
    for (const auto& p : *paths) {
      if (p.is_string()) joined /= p.get<std::string>();
    }
    reply(Json(joined.lexically_normal().string()));
    return true;
  }
  const fs::path path = string_arg(args, "path");
  if (op == "dirname")
    reply(Json(path.parent_path().string()));
  else if (op == "basename")
    reply(Json(path.filename().string()));
  else if (op == "normalize")
    reply(Json(path.lexically_normal().string()));
  else
    return false;
  return true;
}

void route(App& app, WebWindow& window, const std::string& cmd, const Json& args, Reply reply) {
  if (!cmd.starts_with("plugin:")) {
    auto& invoke = app.impl().invoke;
    if (!invoke || !invoke(app, cmd, args, reply)) reply(Error{"command " + cmd + " not found"});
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
  bool handled = false;
  if (op->service == "app")
    handled = handle_app(op->op, reply);
  else if (op->service == "event")
    handled = handle_event(app, op->op, args, reply);
  else if (op->service == "window")
    handled = handle_window(app, window, op->op, args, reply);
  else if (op->service == "path")
    handled = handle_path(app, op->op, args, reply);
  else if (Service* service = app.service(op->service)) {
    handled = service->handle(app, op->op, args, reply);
  }
  if (!handled) reply(Error{"unknown shell operation " + op->service + "." + op->op});
}

gboolean on_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                    gpointer data) {
  auto* window = static_cast<WebWindow*>(data);
  Reply answer = make_reply(reply, jsc_value_get_context(value));
  // The page sends its message as JSON text, so object keys arrive in the page's order.
  Json message(Json::value_t::discarded);
  if (jsc_value_is_string(value)) {
    char* text = jsc_value_to_string(value);
    message = json_input::parse<Json>(text != nullptr ? text : "");
    g_free(text);
  }
  if (message.is_discarded() || !message.is_object() || !message.contains("cmd") ||
      !message["cmd"].is_string()) {
    answer(Error{"malformed message: expected {cmd, args}"});
    return TRUE;
  }
  Json args = message.value("args", Json::object());
  if (args.is_null()) args = Json::object();
  route(window->app(), *window, message["cmd"].get<std::string>(), args, std::move(answer));
  return TRUE;
}

}  // namespace

void attach_bridge(App& app, WebWindow& window, WebKitUserContentManager* manager) {
  std::string script = app.context().bridge_script;
  for (const auto& service_script : app.impl().services) {
    script += '\n';
    script += service_script->init_script();
  }
  WebKitUserScript* user_script =
      webkit_user_script_new(script.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                             WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(manager, user_script);
  webkit_user_script_unref(user_script);
  webkit_user_content_manager_register_script_message_handler_with_reply(manager, HANDLER_NAME,
                                                                         nullptr);
  g_signal_connect(manager,
                   (std::string("script-message-with-reply-received::") + HANDLER_NAME).c_str(),
                   G_CALLBACK(on_message), &window);
}

}  // namespace shell
