#include "net/session.hpp"

#include <cstdlib>

#include "net/proxy_resolver.hpp"

namespace net {
namespace {

// The store SSL_CERT_FILE names, read once for the whole process: parsing a full bundle of
// authorities costs about as much CPU as building the window, so every session shares one copy.
// Null when the variable is unset or the file cannot be read.
struct FileTrust {
  bool named = false;
  GTlsDatabase* database = nullptr;
};

const FileTrust& file_trust() {
  static const FileTrust trust = [] {
    FileTrust t;
    const char* ca = std::getenv("SSL_CERT_FILE");
    if (ca == nullptr || *ca == '\0') return t;
    t.named = true;
    GError* error = nullptr;
    t.database = g_tls_file_database_new(ca, &error);
    g_clear_error(&error);
    return t;
  }();
  return trust;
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
  if (GTlsDatabase* database = file_trust().database) {
    soup_session_set_tls_database(session, database);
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
  const FileTrust& trust = file_trust();
  return trust.named && trust.database == nullptr;
}

}  // namespace net
