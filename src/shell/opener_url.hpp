// What the opener hands to the desktop's default handler. Web links go as given once they parse
// and name one of `link_hosts` (the interface's own sites);
// "mailto:" is rebuilt with only its recipients, "subject" and "body" (anything else, such as an
// attachment or extra recipients in "cc", is dropped) and "tel:" keeps only digits and "+".
#pragma once

#include <span>
#include <string>
#include <string_view>

#include "common/result.hpp"

namespace shell {

Result<std::string> url_to_open(std::string_view url, std::span<const std::string> link_hosts);

// The scheme of an absolute URL, lower-cased; empty when the text is not one.
std::string url_scheme(std::string_view text);

}  // namespace shell
