#pragma once

#include <string>

namespace net {

// "404 Not Found"; a code without a standard reason phrase reads "599 <unknown status code>".
std::string status_text(long code);

}  // namespace net
