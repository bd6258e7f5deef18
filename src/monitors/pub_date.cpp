/*
 * Checks a date-time at fixed character positions and writes it back in one display form. Date,
 * time, fraction and offset are taken in turn, and the first part that does not fit ends the work
 * with nothing. A leap second is judged last because it needs the offset. The date and time are
 * printed as written, not converted to another zone.
 */
#include "monitors/pub_date.hpp"

#include <algorithm>
#include <cstdio>

namespace monitors {
namespace {

// Two digits at `s[i]`, or -1.
int two(std::string_view s, std::size_t i) {
  // The length test comes first, so a position past the end gives -1 instead of a read outside the
  // text.
  if (i + 2 > s.size() || s[i] < '0' || s[i] > '9' || s[i + 1] < '0' || s[i + 1] > '9') return -1;
  return (s[i] - '0') * 10 + (s[i + 1] - '0');
}

bool leap(int y) {
  return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
}

constexpr int MINUTES_PER_DAY = 24 * 60;
constexpr std::size_t NANO_DIGITS = 9;

}  // namespace

std::optional<std::string> format_pub_date(std::string_view s) {
  // YYYY-MM-DD
  if (s.size() < 20 || s[4] != '-' || s[7] != '-') return std::nullopt;
  const int y1 = two(s, 0), y2 = two(s, 2), mo = two(s, 5), d = two(s, 8);
  if (y1 < 0 || y2 < 0 || mo < 1 || mo > 12 || d < 1) return std::nullopt;
  const int year = y1 * 100 + y2;
  constexpr int DAYS[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  if (d > (mo == 2 && leap(year) ? 29 : DAYS[mo - 1])) return std::nullopt;
  // THH:MM:SS
  if (s[10] != 'T' && s[10] != 't' && s[10] != ' ') return std::nullopt;
  int h = two(s, 11), mi = two(s, 14), se = two(s, 17);
  if (s[13] != ':' || s[16] != ':' || h < 0 || h > 23 || mi < 0 || mi > 59 || se < 0 || se > 60) {
    return std::nullopt;
  }
  std::size_t i = 19;
  std::string fraction;
  if (i < s.size() && s[i] == '.') {
    ++i;
    const std::size_t first = i;
    while (i < s.size() && s[i] >= '0' && s[i] <= '9') ++i;
    if (i == first) return std::nullopt;
    // RFC 3339 puts no bound on the digits; what lies below a nanosecond is dropped.
    fraction = std::string(s.substr(first, std::min(i - first, NANO_DIGITS)));
  }
  int offset_minutes = 0;
  std::string offset;
  const std::string_view rest = s.substr(i);
  if (rest == "Z" || rest == "z") {
    offset = "+00:00:00";
  } else {
    // Taken before the size of `rest` is tested, which works because `two` answers -1 for short
    // text.
    const int oh = two(rest, 1), om = two(rest, 4);
    if (rest.size() != 6 || (rest[0] != '+' && rest[0] != '-') || rest[3] != ':' || oh < 0 ||
        oh > 23 || om < 0 || om > 59) {
      return std::nullopt;
    }
    offset_minutes = (rest[0] == '-' ? -1 : 1) * (oh * 60 + om);
    // "-00:00" (offset unknown) is still the instant of UTC.
    offset = (offset_minutes < 0 ? "-" : "+") + std::string(rest.substr(1)) + ":00";
  }
  if (se == 60) {
    // The remainder of a negative number is negative in C++, hence the added day. 05:29 at +05:30
    // is 329 - 330 = -1, which becomes 1439, or 23:59 UTC.
    const int utc_minute =
        ((h * 60 + mi - offset_minutes) % MINUTES_PER_DAY + MINUTES_PER_DAY) % MINUTES_PER_DAY;
    if (utc_minute != MINUTES_PER_DAY - 1) return std::nullopt;
    se = 59;
    fraction = std::string(NANO_DIGITS, '9');
  }
  while (fraction.size() > 1 && fraction.back() == '0') fraction.pop_back();
  // Trimming stops at one digit, so "000" is already "0"; this covers a time written without a
  // fraction.
  if (fraction.empty()) fraction = "0";
  char buf[64];
  std::snprintf(buf, sizeof buf, "%04d-%02d-%02d %d:%02d:%02d.", year, mo, d, h, mi, se);
  return std::string(buf) + fraction + " " + offset;
}

}  // namespace monitors
