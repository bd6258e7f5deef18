// The Date header of the reachability probe's answer.
#include <cstdint>

#include "fuzz_input.hpp"
#include "monitors/http_date.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto text = fuzz::text(data, size);
  const auto seconds = monitors::parse_http_date(text);
  if (!seconds) return 0;
  // Anything accepted is printable ASCII or tab, and no later than the last day of year 9999.
  for (const char c : text) fuzz::check(c == '\t' || (c >= 0x20 && c < 0x7f));
  fuzz::check(*seconds <= 253402300799ULL);
  return 0;
}
