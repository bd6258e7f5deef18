// The baseline the benchmarks compare the program with: one GTK window and one web view that
// serve the same embedded interface over the same kind of scheme, with the least bridge that
// still lets the interface start. Whatever the program costs beyond this is the shell's own cost.
#include <cstring>
#include <string>
#include <string_view>

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include "render_switches.hpp"
#include "shared_values.hpp"
#include "shell/desktop/embedded_scheme.hpp"

namespace {

constexpr const char* HANDLER = "vorn";
constexpr int WIDTH = 800;
constexpr int HEIGHT = 600;

// Just enough of the page-side bridge for the interface to run.
constexpr const char* BRIDGE = R"JS((() => {
  const handler = window.webkit.messageHandlers.vorn;
  const listeners = new Map();
  const invoke = (cmd, args) => handler.postMessage({ cmd, args: args ?? {} });
  const ipc = {
    invoke,
    async listen(event, callback) {
      await invoke('plugin:event|listen', { event });
      if (!listeners.has(event)) listeners.set(event, new Set());
      listeners.get(event).add(callback);
      return () => listeners.get(event).delete(callback);
    },
    emit: (event, payload) => invoke('plugin:event|emit', { event, payload: payload ?? null }),
    dispatch(event, payload) {
      for (const callback of listeners.get(event) ?? []) callback({ event, payload });
    },
  };
  Object.defineProperty(window, '__VORN_IPC__', { value: Object.freeze(ipc) });
})();)JS";

struct Bare {
  GtkWidget* window = nullptr;
  WebKitWebView* view = nullptr;
};

// The string held by object[name], or nullptr; free with g_free.
char* string_property(JSCValue* object, const char* name) {
  JSCValue* property = jsc_value_object_get_property(object, name);
  char* text = jsc_value_is_string(property) ? jsc_value_to_string(property) : nullptr;
  g_object_unref(property);
  return text;
}

// The raw message: JSON text, as the program's bridge posts its calls.
constexpr std::string_view RAW_MESSAGE = R"({"cmd":"raw"})";

// True when `message` is the raw message's text.
bool is_raw(JSCValue* message) {
  if (!jsc_value_is_string(message)) return false;
  char* text = jsc_value_to_string(message);
  const bool raw = text != nullptr && text == RAW_MESSAGE;
  g_free(text);
  return raw;
}

// Every call is answered at once, on the spot. The raw message is recognised first by its text
// and answered with null, so that it measures the bare round trip of a JSON text message and
// nothing else. The few calls the interface makes while starting are served for real, so that
// the baseline draws the same page and window title as the program.
gboolean on_message(WebKitUserContentManager*, JSCValue* message, WebKitScriptMessageReply* reply,
                    gpointer data) {
  auto* bare = static_cast<Bare*>(data);
  JSCContext* context = jsc_value_get_context(message);
  if (is_raw(message)) {
    JSCValue* null = jsc_value_new_null(context);
    webkit_script_message_reply_return_value(reply, null);
    g_object_unref(null);
    return TRUE;
  }
  char* cmd = string_property(message, "cmd");
  const std::string_view name = cmd != nullptr ? cmd : "";
  JSCValue* answer = nullptr;
  if (name == "plugin:app|version") {
    answer = jsc_value_new_string(context, "0.1.0");
  } else {
    JSCValue* args = jsc_value_object_get_property(message, "args");
    const char* field = name == "greet"                     ? "name"
                        : name == "plugin:window|set_title" ? "value"
                        : name == "plugin:event|emit"       ? "event"
                                                            : nullptr;
    char* arg =
        field != nullptr && jsc_value_is_object(args) ? string_property(args, field) : nullptr;
    if (arg != nullptr && name == "greet") {
      gchar* text = g_strconcat("Hello, ", arg, "!", nullptr);
      answer = jsc_value_new_string(context, text);
      g_free(text);
    } else if (arg != nullptr && name == "plugin:window|set_title") {
      gtk_window_set_title(GTK_WINDOW(bare->window), arg);
    } else if (arg != nullptr && name == "plugin:event|emit" &&
               std::strcmp(arg, "frontend-ready") == 0) {
      gtk_window_present(GTK_WINDOW(bare->window));
    }
    g_free(arg);
    g_object_unref(args);
    if (answer == nullptr) answer = jsc_value_new_null(context);
  }
  g_free(cmd);
  webkit_script_message_reply_return_value(reply, answer);
  g_object_unref(answer);
  return TRUE;
}

WebKitWebView* automation_view(WebKitAutomationSession*, gpointer data) {
  return static_cast<Bare*>(data)->view;
}

void on_automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer data) {
  WebKitApplicationInfo* info = webkit_application_info_new();
  webkit_application_info_set_name(info, "vornhub-bare");
  webkit_application_info_set_version(info, 0, 1, 0);
  webkit_automation_session_set_application_info(session, info);
  webkit_application_info_unref(info);
  g_signal_connect(session, "create-web-view", G_CALLBACK(automation_view), data);
}

}  // namespace

int main(int argc, char** argv) {
  bool automation = false;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--automation") == 0) automation = true;
  }
  // Render the way the program does (no compositing), so the comparison isolates what the
  // program's shell adds rather than a rendering choice.
  g_setenv("WEBKIT_DISABLE_COMPOSITING_MODE", "1", FALSE);
  // The program's own switches for a machine without a render node, so the ratios compare like
  // with like.
  render_switches::apply_without_gpu();
  gtk_init(&argc, &argv);

  Bare bare;
  WebKitWebContext* context = webkit_web_context_new();
  // The program's own handler: the page arrives exactly as the program serves it.
  webkit_web_context_register_uri_scheme(context, shell::UI_SCHEME, shell::serve_embedded, nullptr,
                                         nullptr);
  webkit_security_manager_register_uri_scheme_as_secure(
      webkit_web_context_get_security_manager(context), shell::UI_SCHEME);
  if (automation) {
    webkit_web_context_set_automation_allowed(context, TRUE);
    g_signal_connect(context, "automation-started", G_CALLBACK(on_automation_started), &bare);
  }

  bare.window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  GtkWindow* window = GTK_WINDOW(bare.window);
  gtk_window_set_title(window, "VORN Hub - Manage your VORN POS System, Apps and Data");
  gtk_window_set_default_size(window, WIDTH, HEIGHT);
  gtk_window_set_resizable(window, FALSE);
  gtk_window_set_position(window, GTK_WIN_POS_CENTER);
  g_signal_connect(bare.window, "delete-event", G_CALLBACK(gtk_main_quit), nullptr);

  WebKitUserContentManager* manager = webkit_user_content_manager_new();
  bare.view = WEBKIT_WEB_VIEW(
      g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "user-content-manager", manager,
                   "is-controlled-by-automation", automation ? TRUE : FALSE, nullptr));
  g_object_unref(manager);
  webkit_settings_set_hardware_acceleration_policy(webkit_web_view_get_settings(bare.view),
                                                   WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
  // The page reads the shared values first, as in the program.
  const std::string bridge = events::shared_values_script() + BRIDGE;
  WebKitUserScript* script =
      webkit_user_script_new(bridge.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                             WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(manager, script);
  webkit_user_script_unref(script);
  webkit_user_content_manager_register_script_message_handler_with_reply(manager, HANDLER, nullptr);
  g_signal_connect(manager, "script-message-with-reply-received::vorn", G_CALLBACK(on_message),
                   &bare);
  // Ending the WebDriver session closes the view; that ends the baseline too.
  g_signal_connect(bare.view, "close", G_CALLBACK(gtk_main_quit), nullptr);

  gtk_widget_set_size_request(GTK_WIDGET(bare.view), WIDTH, HEIGHT);
  gtk_container_add(GTK_CONTAINER(bare.window), GTK_WIDGET(bare.view));
  gtk_widget_show(GTK_WIDGET(bare.view));
  gtk_widget_realize(bare.window);
  webkit_web_view_load_uri(bare.view, (std::string(shell::UI_ORIGIN) + "index.html").c_str());

  gtk_main();
  return 0;
}
