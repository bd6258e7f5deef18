// Version texts from manifests and descriptors, compared.
#include "apps_manager/version.hpp"
#include "fuzz_input.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto texts = fuzz::parts(fuzz::text(data, size), 2);
  const std::string_view a = texts[0], b = texts.size() > 1 ? texts[1] : texts[0];
  fuzz::check(!apps_manager::is_newer(a, a));
  // An order: never both newer than the other, each side sees the mirror of the other's answer,
  // and a text that cannot be compared is never an update.
  fuzz::check(!(apps_manager::is_newer(a, b) && apps_manager::is_newer(b, a)));
  const auto ab = apps_manager::compare_versions(a, b), ba = apps_manager::compare_versions(b, a);
  fuzz::check(ab.has_value() == ba.has_value());
  if (ab) fuzz::check(*ab == -*ba);
  if (!ab) fuzz::check(!apps_manager::is_newer(a, b));
  return 0;
}
