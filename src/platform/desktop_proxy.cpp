#include "platform/desktop_proxy.hpp"

#include <gio/gio.h>

#include <atomic>
#include <mutex>
#include <string>

namespace platform {
namespace {

// A PAC runner that hangs must not hold a request longer than this; the request then goes direct.
constexpr guint LOOKUP_LIMIT_MS = 5000;
constexpr const char* PROXY_SCHEMA = "org.gnome.system.proxy";
constexpr const char* PROXY_CHILDREN[] = {"http", "https", "ftp", "socks"};

template <class T>
struct GRef {
  T* p = nullptr;
  explicit GRef(T* v = nullptr) : p(v) {}
  GRef(const GRef&) = delete;
  GRef& operator=(const GRef&) = delete;
  ~GRef() {
    if (p != nullptr) g_object_unref(p);
  }
};

struct Pending {
  bool done = false;
  gchar** proxies = nullptr;
  GError* error = nullptr;
};

void on_lookup(GObject* source, GAsyncResult* result, gpointer data) {
  auto* pending = static_cast<Pending*>(data);
  pending->proxies =
      g_proxy_resolver_lookup_finish(G_PROXY_RESOLVER(source), result, &pending->error);
  pending->done = true;
}

gboolean on_limit(gpointer cancellable) {
  g_cancellable_cancel(static_cast<GCancellable*>(cancellable));
  return G_SOURCE_REMOVE;
}

std::string take_text(gchar* text) {
  std::string out = text != nullptr ? text : "";
  g_free(text);
  return out;
}

class GioDesktopProxy final : public net::DesktopProxy {
 public:
  // The resolver itself is fetched at the first lookup: loading the desktop's proxy module costs
  // the main thread 5-30 ms, and a start-up that never meets a proxy question should not pay it.
  GioDesktopProxy() {
    // Without GNOME's schema there is nothing to watch; the cache's age bounds a stale answer.
    GSettingsSchemaSource* source = g_settings_schema_source_get_default();
    GSettingsSchema* schema =
        source != nullptr ? g_settings_schema_source_lookup(source, PROXY_SCHEMA, TRUE) : nullptr;
    if (schema == nullptr) return;
    g_settings_schema_unref(schema);
    settings_ = g_settings_new(PROXY_SCHEMA);
    watch(settings_);
    for (const char* child : PROXY_CHILDREN) {
      GSettings* s = g_settings_get_child(settings_, child);
      watch(s);
      if (std::string_view(child) == "http")
        http_ = s;
      else
        children_.push_back(s);
    }
  }

  ~GioDesktopProxy() override {
    for (GSettings* s : children_) g_object_unref(s);
    if (http_ != nullptr) g_object_unref(http_);
    if (settings_ != nullptr) g_object_unref(settings_);
  }

  Result<std::vector<std::string>> lookup(const std::string& url) override {
    // Fetched before the private context below is pushed: the module made here watches the
    // desktop's settings from the context current at its making, which must be the main loop's.
    std::call_once(resolver_made_, [this] {
      resolver_.p = G_PROXY_RESOLVER(g_object_ref(g_proxy_resolver_get_default()));
    });
    // The resolver answers in the thread's own context; a private one keeps this call from
    // running anybody else's callbacks.
    GMainContext* context = g_main_context_new();
    g_main_context_push_thread_default(context);
    GRef<GCancellable> cancellable(g_cancellable_new());
    GSource* limit = g_timeout_source_new(LOOKUP_LIMIT_MS);
    g_source_set_callback(limit, on_limit, cancellable.p, nullptr);
    g_source_attach(limit, context);
    Pending pending;
    g_proxy_resolver_lookup_async(resolver_.p, url.c_str(), cancellable.p, on_lookup, &pending);
    while (!pending.done) g_main_context_iteration(context, TRUE);
    g_source_destroy(limit);
    g_source_unref(limit);
    g_main_context_pop_thread_default(context);
    g_main_context_unref(context);
    if (pending.error != nullptr) {
      std::string text = pending.error->message;
      g_error_free(pending.error);
      return Error{"the desktop's proxy settings gave no answer for " + url + ": " + text};
    }
    std::vector<std::string> proxies;
    for (gchar** p = pending.proxies; p != nullptr && *p != nullptr; ++p) {
      proxies.push_back(with_desktop_login(*p));
    }
    g_strfreev(pending.proxies);
    return proxies;
  }

  std::uint64_t generation() const override { return generation_.load(); }

 private:
  void watch(GSettings* settings) {
    g_signal_connect_swapped(
        settings, "changed",
        G_CALLBACK(+[](GioDesktopProxy* self) { self->generation_.fetch_add(1); }), this);
  }

  // GNOME keeps the proxy's log-in with its HTTP proxy, and GIO adds it to the answers for plain
  // HTTP only; the same proxy named for HTTPS (or by a PAC file) gets it here too.
  std::string with_desktop_login(const std::string& proxy) const {
    if (http_ == nullptr || !g_settings_get_boolean(http_, "use-authentication")) return proxy;
    GUri* uri = g_uri_parse(proxy.c_str(), G_URI_FLAGS_NONE, nullptr);
    if (uri == nullptr) return proxy;
    const std::string scheme = g_uri_get_scheme(uri);
    const bool http_like = scheme == "http" || scheme == "https";
    const char* host = g_uri_get_host(uri);
    const std::string login_host = take_text(g_settings_get_string(http_, "host"));
    const bool same_proxy = host != nullptr && g_ascii_strcasecmp(host, login_host.c_str()) == 0 &&
                            g_uri_get_port(uri) == g_settings_get_int(http_, "port");
    const bool has_login = g_uri_get_user(uri) != nullptr;
    std::string out = proxy;
    if (http_like && same_proxy && !has_login) {
      const std::string user = take_text(g_settings_get_string(http_, "authentication-user"));
      const std::string password =
          take_text(g_settings_get_string(http_, "authentication-password"));
      GUri* with = g_uri_build_with_user(G_URI_FLAGS_NONE, scheme.c_str(), user.c_str(),
                                         password.c_str(), nullptr, host, g_uri_get_port(uri),
                                         g_uri_get_path(uri), nullptr, nullptr);
      out = take_text(g_uri_to_string(with));
      g_uri_unref(with);
    }
    g_uri_unref(uri);
    return out;
  }

  std::once_flag resolver_made_;
  GRef<GProxyResolver> resolver_;
  GSettings* settings_ = nullptr;
  GSettings* http_ = nullptr;
  std::vector<GSettings*> children_;
  std::atomic<std::uint64_t> generation_{0};
};

}  // namespace

std::shared_ptr<net::DesktopProxy> desktop_proxy() {
  return std::make_shared<GioDesktopProxy>();
}

}  // namespace platform
