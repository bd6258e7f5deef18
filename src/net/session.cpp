#include "net/session.hpp"

#include <atomic>
#include <cstdlib>
#include <mutex>

#include "net/proxy_resolver.hpp"

namespace net {
namespace {

// The store SSL_CERT_FILE names, read once for the whole process and only when the first TLS
// handshake needs it, as GIO does with the system's own store: parsing a full bundle of
// authorities costs about as much CPU as building the window, and requests that find no server
// need none. Null when the file cannot be read.
std::once_flag trust_once;
std::atomic<bool> trust_read{false};
GTlsDatabase* trust_database = nullptr;

bool store_named() {
  const char* ca = std::getenv("SSL_CERT_FILE");
  return ca != nullptr && *ca != '\0';
}

GTlsDatabase* file_trust() {
  std::call_once(trust_once, [] {
    GError* error = nullptr;
    trust_database = g_tls_file_database_new(std::getenv("SSL_CERT_FILE"), &error);
    g_clear_error(&error);
    trust_read = true;
  });
  return trust_database;
}

void on_network_event(SoupMessage*, GSocketClientEvent event, GIOStream* connection, gpointer) {
  if (event != G_SOCKET_CLIENT_TLS_HANDSHAKING || !G_IS_TLS_CONNECTION(connection)) return;
  // A store that cannot be read leaves none: no certificate verifies, rather than the system's
  // store standing in for the one named.
  g_tls_connection_set_database(G_TLS_CONNECTION(connection), file_trust());
}

// Every message the session queues, a proxy tunnel's own CONNECT among them.
void on_request_queued(SoupSession*, SoupMessage* message, gpointer) {
  g_signal_connect(message, "network-event", G_CALLBACK(on_network_event), nullptr);
}

SoupSession* new_session(const std::string& proxy, int max_connections) {
  // The connection limits can only be given as the session is made.
  SoupSession* session = max_connections > 0 ? soup_session_new_with_options(
                                                   "max-conns", max_connections,
                                                   "max-conns-per-host", max_connections, nullptr)
                                             : soup_session_new();
  GProxyResolver* resolver = fixed_proxy_resolver(proxy);
  soup_session_set_proxy_resolver(session, resolver);
  g_object_unref(resolver);
  // Progress and size limits count the bytes the server sends.
  soup_session_remove_feature_by_type(session, SOUP_TYPE_CONTENT_DECODER);
  if (store_named()) {
    g_signal_connect(session, "request-queued", G_CALLBACK(on_request_queued), nullptr);
  }
  return session;
}

}  // namespace

Sessions::~Sessions() {
  for (auto& [proxy, session] : by_proxy_) g_object_unref(session);
}

SoupSession* Sessions::through(const std::string& proxy, const std::string& login) {
  std::lock_guard lock(mutex_);
  SoupSession*& session = by_proxy_[proxy + '\n' + login];
  if (session == nullptr) session = new_session(proxy, max_connections_);
  return session;
}

Sessions& shared_sessions() {
  static auto* sessions = new Sessions();
  return *sessions;
}

bool trust_store_unreadable() {
  return store_named() && trust_read && trust_database == nullptr;
}

}  // namespace net
