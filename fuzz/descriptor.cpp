// Application descriptors (XML) read from the installation directories. The same document fed
// in pieces of any size must give the same answer as fed whole.
#include "apps_manager/descriptor.hpp"
#include "fuzz_input.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  namespace am = apps_manager;
  if (size < 1) return 0;
  const std::size_t piece = 1 + data[0] % 16;
  const std::string_view xml = fuzz::text(data + 1, size - 1);
  static const am::VersionProbe probes[] = {
      {"x", "versionLabel", std::nullopt, std::nullopt},
      {"x", "versionLabel", "value", std::nullopt},
  };
  for (const auto& probe : probes) {
    const auto whole = am::parse_value_from_xml_text(xml, probe);
    std::size_t at = 0;
    const auto pieces = am::parse_value_from_xml_chunks(
        [&]() -> Result<std::string_view> {
          const auto chunk = xml.substr(at, piece);
          at += chunk.size();
          return chunk;
        },
        probe);
    fuzz::check(whole.ok() == pieces.ok());
    if (whole.ok()) fuzz::check(*whole == *pieces);
  }
  return 0;
}
