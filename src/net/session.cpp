#include "net/session.hpp"

#include <cstdlib>

#include "net/proxy_resolver.hpp"

namespace net {

SoupSession* new_session() {
  SoupSession* session = soup_session_new();
  soup_session_set_proxy_resolver(session, proxy_resolver());
  // Progress and size limits count the bytes the server sends.
  soup_session_remove_feature_by_type(session, SOUP_TYPE_CONTENT_DECODER);
  if (const char* ca = std::getenv("SSL_CERT_FILE"); ca != nullptr && *ca != '\0') {
    GError* error = nullptr;
    GTlsDatabase* database = g_tls_file_database_new(ca, &error);
    if (database != nullptr) {
      soup_session_set_tls_database(session, database);
      g_object_unref(database);
    } else {
      g_clear_error(&error);
    }
  }
  return session;
}

bool trust_store_unreadable() {
  static const bool unreadable = [] {
    const char* ca = std::getenv("SSL_CERT_FILE");
    if (ca == nullptr || *ca == '\0') return false;
    GError* error = nullptr;
    GTlsDatabase* database = g_tls_file_database_new(ca, &error);
    if (database != nullptr) g_object_unref(database);
    g_clear_error(&error);
    return database == nullptr;
  }();
  return unreadable;
}

SoupSession* shared_session() {
  static SoupSession* session = new_session();  // never freed: fetches may end after exit
  return session;
}

}  // namespace net
