// The few readings of a URL the core needs beyond sending it, through GLib's URI parser.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace net {

// The path as written (percent-encoding kept, dot segments removed), of a URL of any scheme; none
// when the text is no absolute URL.
std::optional<std::string> url_path(std::string_view url);

// Every valid %XX decoded; a '%' not followed by two hex digits stays as it is.
std::string percent_decoded(std::string_view text);

// The URL with its scheme and host in lower case, dot segments removed and an empty HTTP(S) path
// written as "/"; none when the text is no absolute URL.
std::optional<std::string> normalised_url(std::string_view url);

}  // namespace net
