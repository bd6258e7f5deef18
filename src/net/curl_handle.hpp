// A libcurl easy handle with the settings every client of ours shares: TLS verified, HTTP(S)
// only, no signals, the standard SSL_CERT_FILE honoured, any log-in scheme a proxy offers. Each
// request still sets its proxy through `apply_proxy` (net/proxy.hpp).
#pragma once

#include <memory>

#include <curl/curl.h>

namespace net {

using CurlHandle = std::unique_ptr<CURL, decltype(&curl_easy_cleanup)>;

// Empty when libcurl cannot make one.
CurlHandle new_curl_handle();

// The same, lent from the handles of earlier fetches when one is free, and given back (options
// reset, connections kept open) when released: documents and installers fetched one after another
// from one server pay one handshake. Not for a handle that skips the certificate time check, whose
// connections must not serve anything else.
CurlHandle reusable_curl_handle();

// Whether a transfer that ended with `rc` failed at its server's certificate only because of the
// validity period (not yet valid, or expired): the clock is the likelier culprit than the server.
bool failed_only_on_certificate_time(CURL* curl, CURLcode rc);

// Verifies the chain and host name as always but not the validity period, for new connections of
// `curl`. Only for reading a server's clock after `failed_only_on_certificate_time`; nothing
// such a connection brings may be trusted beyond its Date.
void skip_certificate_time_check(CURL* curl);

}  // namespace net
