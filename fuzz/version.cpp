// Version texts from manifests and descriptors, compared.
#include "apps_manager/version.hpp"
#include "fuzz_input.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto texts = fuzz::parts(fuzz::text(data, size), 2);
  const std::string_view a = texts[0], b = texts.size() > 1 ? texts[1] : texts[0];
  fuzz::check(!apps_manager::is_newer(a, a));
  // Two versions cannot each be newer than the other, except by the plain "texts differ" rule.
  if (apps_manager::is_newer(a, b) && apps_manager::is_newer(b, a)) fuzz::check(a != b);
  return 0;
}
