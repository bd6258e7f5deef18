// The publication date of an update manifest: an RFC 3339 date-time, shown in one fixed form.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace monitors {

// "2025-03-01 9:05:00.0 +00:00:00": the local date and time as written, the fraction without
// trailing zeros (cut to nanoseconds), the offset with seconds; a zero offset is always "+".
// A leap second (second 60, only where it falls at 23:59 UTC) shows as the last nanosecond
// before it. Nothing when the text is not an RFC 3339 date-time.
std::optional<std::string> format_pub_date(std::string_view rfc3339);

}  // namespace monitors
