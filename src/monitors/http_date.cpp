/*
 * Turns the text of an HTTP date into seconds since 1970 by strict matching, without locale or
 * time zone calls. The text is checked for length and bytes, trimmed, then tried against three
 * grammars in turn, each on its own copy of a Cursor, so a half-matched attempt leaves nothing
 * behind. The first grammar that consumes the whole text gives a Fields, whose month counts from
 * 0. Ranges are checked only after that, in to_seconds, so a well-formed text with an impossible
 * day still ends as nothing.
 */
#include "monitors/http_date.hpp"

#include <array>

namespace monitors {
namespace {

constexpr std::array<std::string_view, 7> SHORT_DAYS = {"Mon", "Tue", "Wed", "Thu",
                                                        "Fri", "Sat", "Sun"};
constexpr std::array<std::string_view, 7> LONG_DAYS = {
    "Monday", "Tuesday", "Wednesday", "Thursday", "Friday", "Saturday", "Sunday"};
constexpr std::array<std::string_view, 12> MONTHS = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                     "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

// A cursor that consumes the exact grammar; every step fails on the first mismatch.
struct Cursor {
  std::string_view s;

  // On a mismatch the cursor stays where it was, which lets one_of and the asctime day try an
  // alternative at the same place.
  bool literal(std::string_view want) {
    if (!s.starts_with(want)) return false;
    s.remove_prefix(want.size());
    return true;
  }

  // Exactly `n` digits (n <= 4, so no overflow).
  bool digits(std::size_t n, int& out) {
    if (s.size() < n) return false;
    int v = 0;
    for (std::size_t i = 0; i < n; ++i) {
      const char c = s[i];
      if (c < '0' || c > '9') return false;
      v = v * 10 + (c - '0');
    }
    s.remove_prefix(n);
    out = v;
    return true;
  }

  template <std::size_t N>
  bool one_of(const std::array<std::string_view, N>& names, int* index = nullptr) {
    for (std::size_t i = 0; i < N; ++i) {
      if (literal(names[i])) {
        if (index != nullptr) *index = static_cast<int>(i);
        return true;
      }
    }
    return false;
  }

  bool time(int& h, int& m, int& sec) {
    return digits(2, h) && literal(":") && digits(2, m) && literal(":") && digits(2, sec);
  }
};

bool leap(int y) {
  return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
}

// The month counts from 0, so 1 is February; the caller must have checked that it is 0 to 11, as
// it indexes the table.
int days_in_month(int y, int month) {
  constexpr int DAYS[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return month == 1 && leap(y) ? 29 : DAYS[month];
}

// Days from 1970-01-01 to a civil date of the proleptic Gregorian calendar (H. Hinnant).
std::int64_t days_from_civil(std::int64_t y, unsigned m, unsigned d) {
  // The year is made to start in March, so January and February belong to the year before and a
  // leap day falls at the year's end. For 1970-01-01 that gives year 1969, era 4, yoe 369, doy 306
  // and doe 135080; 4 * 146097 + 135080 - 719468 is 0.
  y -= m <= 2;
  const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
  const auto yoe = static_cast<unsigned>(y - era * 400);
  const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}

struct Fields {
  int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
};

std::optional<std::uint64_t> to_seconds(const Fields& f) {
  // The month is checked before the next line uses it as a table index; the 1970 bound keeps the
  // result from being negative at the unsigned cast.
  if (f.year < 1970 || f.month < 0 || f.month > 11) return std::nullopt;
  if (f.day < 1 || f.day > days_in_month(f.year, f.month)) return std::nullopt;
  // 60 is a leap second; it reads as the first second of the next minute.
  if (f.hour > 23 || f.minute > 59 || f.second > 60) return std::nullopt;
  const std::int64_t days =
      days_from_civil(f.year, static_cast<unsigned>(f.month + 1), static_cast<unsigned>(f.day));
  const std::int64_t secs = days * 86400 + f.hour * 3600 + f.minute * 60 + f.second;
  return static_cast<std::uint64_t>(secs);
}

// Sun, 06 Nov 1994 08:49:37 GMT
std::optional<Fields> imf_fixdate(Cursor c) {
  Fields f;
  // The weekday must be a known name but is not compared with the date.
  if (c.one_of(SHORT_DAYS) && c.literal(", ") && c.digits(2, f.day) && c.literal(" ") &&
      c.one_of(MONTHS, &f.month) && c.literal(" ") && c.digits(4, f.year) && c.literal(" ") &&
      c.time(f.hour, f.minute, f.second) && c.literal(" GMT") && c.s.empty()) {
    return f;
  }
  return std::nullopt;
}

// Sunday, 06-Nov-94 08:49:37 GMT
std::optional<Fields> rfc850_date(Cursor c) {
  Fields f;
  int yy = 0;
  if (c.one_of(LONG_DAYS) && c.literal(", ") && c.digits(2, f.day) && c.literal("-") &&
      c.one_of(MONTHS, &f.month) && c.literal("-") && c.digits(2, yy) && c.literal(" ") &&
      c.time(f.hour, f.minute, f.second) && c.literal(" GMT") && c.s.empty()) {
    // A fixed window, independent of today's date: 94 is 1994, 69 is 2069 and 70 is 1970.
    f.year = yy < 70 ? 2000 + yy : 1900 + yy;
    return f;
  }
  return std::nullopt;
}

// Sun Nov  6 08:49:37 1994
std::optional<Fields> asctime_date(Cursor c) {
  Fields f;
  if (!(c.one_of(SHORT_DAYS) && c.literal(" ") && c.one_of(MONTHS, &f.month) && c.literal(" "))) {
    return std::nullopt;
  }
  // A second space here means a padded one-digit day, as in "Nov  6"; otherwise two digits are
  // required.
  const bool day_ok = c.literal(" ") ? c.digits(1, f.day) : c.digits(2, f.day);
  if (day_ok && c.literal(" ") && c.time(f.hour, f.minute, f.second) && c.literal(" ") &&
      c.digits(4, f.year) && c.s.empty()) {
    return f;
  }
  return std::nullopt;
}

}  // namespace

std::optional<std::uint64_t> parse_http_date(std::string_view text) {
  // Longer than any of the three forms with generous padding: not a date.
  if (text.size() > 64) return std::nullopt;
  for (const char ch : text) {
    const auto c = static_cast<unsigned char>(ch);
    if (c != '\t' && (c < 0x20 || c > 0x7e)) return std::nullopt;
  }
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  const Cursor c{text};
  std::optional<Fields> f = imf_fixdate(c);
  if (!f) f = rfc850_date(c);
  if (!f) f = asctime_date(c);
  if (!f) return std::nullopt;
  return to_seconds(*f);
}

}  // namespace monitors
