// Command-line arguments of a second start, written as a list literal into the output.
#include <string>
#include <vector>

#include "common/list_literal.hpp"
#include "fuzz_input.hpp"

namespace {

// Reads the output back as UTF-8; false at a byte that does not start a well-formed sequence.
bool next_code_point(std::string_view& text, char32_t& c) {
  const auto b = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
  std::size_t n = b(0) < 0x80             ? 1
                  : (b(0) & 0xe0) == 0xc0 ? 2
                  : (b(0) & 0xf0) == 0xe0 ? 3
                  : (b(0) & 0xf8) == 0xf0 ? 4
                                          : 0;
  if (n == 0 || text.size() < n) return false;
  c = n == 1 ? b(0) : b(0) & (0x7f >> n);
  for (std::size_t i = 1; i < n; ++i) {
    if ((b(i) & 0xc0) != 0x80) return false;
    c = (c << 6) | (b(i) & 0x3f);
  }
  text.remove_prefix(n);
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto texts = fuzz::parts(fuzz::text(data, size), 16);
  const std::vector<std::string> items(texts.begin(), texts.end());
  const std::string out = list_literal(items);
  fuzz::check(out.starts_with('[') && out.ends_with(']'));
  // Whatever the arguments, the line is UTF-8 and holds nothing a terminal or viewer acts on:
  // no control, no line break of Unicode's own, no mark that turns the text around.
  std::string_view rest = out;
  char32_t c = 0;
  while (!rest.empty()) {
    fuzz::check(next_code_point(rest, c));
    fuzz::check(c >= 0x20 && !(c >= 0x7f && c <= 0x9f) && c != 0x061c && c != 0x200e &&
                c != 0x200f && c != 0x2028 && c != 0x2029 && !(c >= 0x202a && c <= 0x202e) &&
                !(c >= 0x2066 && c <= 0x2069));
  }
  return 0;
}
