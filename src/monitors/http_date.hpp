// HTTP-date (IMF-fixdate, and the obsolete RFC 850 and asctime forms) as seconds since the epoch.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace monitors {

// Seconds since 1970-01-01T00:00:00Z, or nothing when the text is not exactly one HTTP-date
// (surrounding spaces and tabs allowed), has a field out of range, or lies before 1970. Any byte
// outside visible ASCII and tab makes it unusable. Two-digit years of the RFC 850 form read as
// 1970-2069.
std::optional<std::uint64_t> parse_http_date(std::string_view text);

}  // namespace monitors
