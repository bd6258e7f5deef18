// Blocking HTTP(S) requests through libcurl: TLS verified, proxy from the environment, and the
// standard SSL_CERT_FILE honoured so a deployment (or a test) can name its trusted CAs.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "result.hpp"

namespace net {

using Headers = std::vector<std::pair<std::string, std::string>>;

struct Request {
  std::string url;
  std::string method = "GET";
  Headers headers;
  std::string body;
  long max_redirects = 10;
};

struct Response {
  long status = 0;
  Headers headers;  // of the final response, in arrival order
  std::string body;
};

// Runs on the calling thread until the transfer ends; no time-outs of its own.
Result<Response> perform(const Request& request);

// Creates an easy handle with the settings every client of ours shares. Null on failure.
void* new_handle();

}  // namespace net
