// The request the HTTP fetch service sends for the page: the page names the method, headers and
// body, but only a method of a fixed list goes out, and headers that would steer the connection
// rather than the request (Host, hop-by-hop, proxy and length headers) are left out.
#pragma once

#include <span>
#include <string>

#include "common/host.hpp"
#include "common/result.hpp"
#include "net/http_client.hpp"

namespace shell {

// From the arguments of the page's fetch call ("url", "method", "headers", "body"). The URL must
// be inside one of `patterns` and is sent as it was checked (see shell/url_scope.hpp).
Result<net::Request> fetch_request(const host::Json& args, std::span<const std::string> patterns);

}  // namespace shell
