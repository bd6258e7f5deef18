// The HTTP fetch service's scope. A pattern is "scheme://host[:port]/path" and a URL is admitted
// when its scheme, host, port and path each match the same part of one pattern, so a "*" in the
// path can never reach back into the host. "*" matches any run of characters within its part.
#pragma once

#include <span>
#include <string>
#include <string_view>

#include "common/result.hpp"

namespace shell {

// An HTTP(S) URL as the fetch service sends it: rebuilt from the parts GLib parsed, host
// lower-cased, default port filled in, dot segments resolved, fragment dropped. Refused: other
// schemes, user info, a host that is neither a plain name, an IPv4 address nor an IPv6 literal.
struct ParsedUrl {
  std::string scheme;
  std::string host;
  std::string port;
  std::string path_and_query;  // "/", "/a/b", "/a?x=1"
  std::string text;            // the whole URL, rebuilt from the parts above
};
Result<ParsedUrl> parse_url(std::string_view url);

// The URL to send when it is inside one of the patterns; an error naming it otherwise.
Result<std::string> scoped_url(std::string_view url, std::span<const std::string> patterns);

bool url_in_scope(std::string_view url, std::span<const std::string> patterns);

}  // namespace shell
