// A libcurl easy handle with the settings every client of ours shares: TLS verified, HTTP(S)
// only, no signals, the standard SSL_CERT_FILE honoured, proxy settings from the environment.
#pragma once

#include <memory>

#include <curl/curl.h>

namespace net {

using CurlHandle = std::unique_ptr<CURL, decltype(&curl_easy_cleanup)>;

// Empty when libcurl cannot make one.
CurlHandle new_curl_handle();

}  // namespace net
