#include "net/curl_handle.hpp"

#include <cstdlib>
#include <mutex>
#include <vector>

#include <openssl/ssl.h>
#include <openssl/x509_vfy.h>

namespace net {

namespace {

void set_defaults(CURL* curl) {
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, 2L);
  curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(curl, CURLOPT_PROXYAUTH, CURLAUTH_ANY);
  // libcurl uses its compiled-in CA bundle unless told otherwise; the standard variable wins.
  if (const char* ca = std::getenv("SSL_CERT_FILE"); ca != nullptr && *ca != '\0') {
    curl_easy_setopt(curl, CURLOPT_CAINFO, ca);
  }
}

CURL* new_easy() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
  return curl_easy_init();
}

// Handles of finished fetches, each with the connections it opened. libcurl's shared connection
// cache is not safe across threads, so connections are reused by lending whole handles instead,
// one thread at a time.
constexpr std::size_t KEPT_HANDLES = 4;
std::mutex kept_mutex;
std::vector<CURL*>& kept_handles() {
  static auto* kept = new std::vector<CURL*>();  // never destroyed: fetches may end after exit
  return *kept;
}

void keep_handle(CURL* curl) {
  if (curl == nullptr) return;
  // Forgets every option and this transfer's state; live connections and TLS sessions stay.
  curl_easy_reset(curl);
  {
    std::lock_guard lock(kept_mutex);
    if (kept_handles().size() < KEPT_HANDLES) {
      kept_handles().push_back(curl);
      return;
    }
  }
  curl_easy_cleanup(curl);
}

}  // namespace

CurlHandle new_curl_handle() {
  CurlHandle handle(new_easy(), curl_easy_cleanup);
  if (handle) set_defaults(handle.get());
  return handle;
}

CurlHandle reusable_curl_handle() {
  CURL* curl = nullptr;
  {
    std::lock_guard lock(kept_mutex);
    if (!kept_handles().empty()) {
      curl = kept_handles().back();
      kept_handles().pop_back();
    }
  }
  if (curl == nullptr) curl = new_easy();
  if (curl != nullptr) set_defaults(curl);
  return CurlHandle(curl, keep_handle);
}

namespace {

CURLcode without_time_check(CURL*, void* ssl_ctx, void*) {
  X509_VERIFY_PARAM* param = SSL_CTX_get0_param(static_cast<SSL_CTX*>(ssl_ctx));
  X509_VERIFY_PARAM_set_flags(param, X509_V_FLAG_NO_CHECK_TIME);
  return CURLE_OK;
}

}  // namespace

bool failed_only_on_certificate_time(CURL* curl, CURLcode rc) {
  if (rc != CURLE_PEER_FAILED_VERIFICATION) return false;
  // OpenSSL reports the first fault it met; an unknown issuer is met before any date, and the host
  // name is checked again, with everything else, by the request that skips the dates.
  long result = X509_V_OK;
  if (curl_easy_getinfo(curl, CURLINFO_SSL_VERIFYRESULT, &result) != CURLE_OK) return false;
  return result == X509_V_ERR_CERT_NOT_YET_VALID || result == X509_V_ERR_CERT_HAS_EXPIRED;
}

void skip_certificate_time_check(CURL* curl) {
  curl_easy_setopt(curl, CURLOPT_SSL_CTX_FUNCTION, without_time_check);
}

}  // namespace net
