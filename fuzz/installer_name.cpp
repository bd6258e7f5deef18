// Installer URLs from manifests, turned into file names in the download folder.
#include "apps_manager/file_names.hpp"
#include "fuzz_input.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  namespace am = apps_manager;
  const std::string_view input = fuzz::text(data, size);
  std::string candidates[] = {std::string(input), {}};
  if (auto name = am::file_name_from_url(input)) {
    fuzz::check(!name->empty() && name->find('/') == std::string::npos);
    candidates[1] = *name;
  }
  for (const auto& candidate : candidates) {
    const std::string safe = am::sanitize_file_name(candidate);
    // Never a path, never a way up, never more than a file name may hold.
    fuzz::check(safe.size() <= 255);
    fuzz::check(safe.find('/') == std::string::npos && safe.find('\0') == std::string::npos);
    fuzz::check(safe != "." && safe != "..");
  }
  return 0;
}
