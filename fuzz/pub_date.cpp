// The publication date of an update manifest.
#include <cstdint>
#include <string>

#include "fuzz_input.hpp"
#include "monitors/pub_date.hpp"

namespace {

// An empty view is refused too, so a field with nothing in it fails the check instead of passing
// with no character tested.
bool digits(std::string_view s) {
  for (const char c : s) {
    if (c < '0' || c > '9') return false;
  }
  return !s.empty();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto text = fuzz::text(data, size);
  const auto shown = monitors::format_pub_date(text);
  if (!shown) return 0;
  // "YYYY-MM-DD H:MM:SS.F +HH:MM:00", the fraction 1-9 digits.
  const std::string& s = *shown;
  const std::size_t space = s.find(' ');
  const std::size_t dot = s.find('.');
  const std::size_t last = s.rfind(' ');
  // This comes before the cuts below: the first space at 10 gives the date its ten characters, and
  // a last space after the dot keeps the fraction's length from wrapping.
  fuzz::check(space == 10 && dot != std::string::npos && last > dot);
  // For "2024-01-02 3:04:05.6 +00:00:00" the dot is at 18 and the last space at 20, so the time
  // has 7 characters, the fraction 1 and the offset 9.
  const std::string_view date(s.data(), 10), time(s.data() + 11, dot - 11),
      fraction(s.data() + dot + 1, last - dot - 1),
      offset(s.data() + last + 1, s.size() - last - 1);
  fuzz::check(digits(date.substr(0, 4)) && date[4] == '-' && digits(date.substr(5, 2)) &&
              date[7] == '-' && digits(date.substr(8, 2)));
  // The size is tested first, so the subtractions cannot wrap; counting from the end suits
  // one-digit and two-digit hours alike.
  fuzz::check((time.size() == 7 || time.size() == 8) && time.substr(time.size() - 6, 1) == ":" &&
              time.substr(time.size() - 3, 1) == ":");
  fuzz::check(digits(fraction) && fraction.size() <= 9);
  fuzz::check(offset.size() == 9 && (offset[0] == '+' || offset[0] == '-') &&
              offset.substr(6) == ":00");
  // A zero offset is always "+".
  fuzz::check(offset.substr(1) != "00:00:00" || offset[0] == '+');
  // The shown form, written back as RFC 3339, shows the same.
  const std::string hour = time.size() == 7 ? "0" + std::string(time) : std::string(time);
  // The first six characters of the offset drop its seconds: "+02:00:00" goes back as "+02:00".
  const std::string again = std::string(date) + "T" + hour + "." + std::string(fraction) +
                            std::string(offset.substr(0, 6));
  const auto reshown = monitors::format_pub_date(again);
  fuzz::check(reshown && *reshown == s);
  return 0;
}
