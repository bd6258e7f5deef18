/*
 * Builds GIO proxy resolvers that carry one fixed answer. fixed_proxy_resolver makes an object of
 * a type registered at first use, whose interface table points at the lookup functions here. The
 * blocking and the asynchronous path both hand out copies of the stored string, whatever address
 * is asked about.
 */
#include "net/proxy_resolver.hpp"

#include <string>

namespace net {
namespace {

struct ChoiceResolver {
  GObject parent;
  gchar* proxy;  // in GIO's form, "direct://" for none
};
struct ChoiceResolverClass {
  GObjectClass parent;
};

// Two zeroed slots hold the proxy and the null that ends the list. The caller frees the array and
// its string, so each answer has to be a fresh copy.
gchar** answer_of(GProxyResolver* resolver) {
  gchar** out = g_new0(gchar*, 2);
  out[0] = g_strdup(reinterpret_cast<ChoiceResolver*>(resolver)->proxy);
  return out;
}

gboolean is_supported(GProxyResolver*) {
  return TRUE;
}

gchar** lookup(GProxyResolver* resolver, const gchar*, GCancellable*, GError**) {
  return answer_of(resolver);
}

void lookup_async(GProxyResolver* resolver, const gchar*, GCancellable* cancellable,
                  GAsyncReadyCallback callback, gpointer data) {
  GTask* task = g_task_new(resolver, cancellable, callback, data);
  // The task owns the array until lookup_finish takes it; g_strfreev frees it when nobody does, as
  // after a cancellation.
  g_task_return_pointer(task, answer_of(resolver), reinterpret_cast<GDestroyNotify>(g_strfreev));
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
  // The initialiser runs once even when several threads arrive together; a GType name can be
  // registered only once.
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

GProxyResolver* fixed_proxy_resolver(const std::string& proxy) {
  auto* resolver = static_cast<ChoiceResolver*>(g_object_new(choice_resolver_type(), nullptr));
  resolver->proxy = g_strdup(proxy.empty() ? "direct://" : proxy.c_str());
  return G_PROXY_RESOLVER(resolver);
}

}  // namespace net
