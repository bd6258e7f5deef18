// Update manifests from the apps server.
#include "apps_manager/manifest.hpp"
#include "fuzz_input.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  namespace am = apps_manager;
  auto manifest = am::parse_update_manifest(fuzz::text(data, size));
  if (!manifest) {
    fuzz::check(manifest.error() == "error decoding response body");
    return 0;
  }
  const auto url = am::manifest_url_for_current_os(*manifest);
  // A "platforms" entry for this system always decides the URL.
  if (const auto* entry = am::platform_entry_for_current_os(*manifest)) {
    fuzz::check(url == entry->url);
  }
  return 0;
}
