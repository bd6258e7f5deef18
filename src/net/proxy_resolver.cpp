#include "net/proxy_resolver.hpp"

#include <string>

#include "net/proxy.hpp"

namespace net {
namespace {

struct ChoiceResolver {
  GObject parent;
};
struct ChoiceResolverClass {
  GObjectClass parent;
};

gchar** answer_for(const gchar* uri) {
  const ProxyChoice choice = proxy_for(uri);
  gchar** out = g_new0(gchar*, 2);
  out[0] = g_strdup(choice.proxy.empty() ? "direct://" : choice.proxy.c_str());
  return out;
}

gboolean is_supported(GProxyResolver*) {
  return TRUE;
}

gchar** lookup(GProxyResolver*, const gchar* uri, GCancellable*, GError**) {
  return answer_for(uri);
}

// The desktop may evaluate a PAC file: asynchronous callers get the answer from a worker thread.
void lookup_async(GProxyResolver* resolver, const gchar* uri, GCancellable* cancellable,
                  GAsyncReadyCallback callback, gpointer data) {
  GTask* task = g_task_new(resolver, cancellable, callback, data);
  g_task_set_task_data(task, g_strdup(uri), g_free);
  g_task_run_in_thread(task, [](GTask* t, gpointer, gpointer uri_data, GCancellable*) {
    g_task_return_pointer(t, answer_for(static_cast<const gchar*>(uri_data)),
                          reinterpret_cast<GDestroyNotify>(g_strfreev));
  });
  g_object_unref(task);
}

gchar** lookup_finish(GProxyResolver*, GAsyncResult* result, GError** error) {
  return static_cast<gchar**>(g_task_propagate_pointer(G_TASK(result), error));
}

void resolver_init(gpointer g_iface, gpointer) {
  auto* iface = static_cast<GProxyResolverInterface*>(g_iface);
  iface->is_supported = is_supported;
  iface->lookup = lookup;
  iface->lookup_async = lookup_async;
  iface->lookup_finish = lookup_finish;
}

GType choice_resolver_type() {
  static GType type = [] {
    const GTypeInfo info{sizeof(ChoiceResolverClass), nullptr, nullptr, nullptr, nullptr, nullptr,
                         sizeof(ChoiceResolver),      0,       nullptr, nullptr};
    const GType t =
        g_type_register_static(G_TYPE_OBJECT, "VornhubChoiceResolver", &info, GTypeFlags(0));
    const GInterfaceInfo iface{resolver_init, nullptr, nullptr};
    g_type_add_interface_static(t, G_TYPE_PROXY_RESOLVER, &iface);
    return t;
  }();
  return type;
}

}  // namespace

GProxyResolver* proxy_resolver() {
  static GProxyResolver* resolver = G_PROXY_RESOLVER(g_object_new(choice_resolver_type(), nullptr));
  return resolver;
}

}  // namespace net
