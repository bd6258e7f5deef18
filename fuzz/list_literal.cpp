// Command-line arguments of a second start, written as a list literal into the output.
#include <string>
#include <vector>

#include "fuzz_input.hpp"
#include "list_literal.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto texts = fuzz::parts(fuzz::text(data, size), 16);
  const std::vector<std::string> items(texts.begin(), texts.end());
  const std::string out = list_literal(items);
  fuzz::check(out.starts_with('[') && out.ends_with(']'));
  // Control characters are always escaped: an argument cannot forge lines of the output.
  for (const char c : out) fuzz::check(static_cast<unsigned char>(c) >= 0x20 && c != 0x7f);
  return 0;
}
