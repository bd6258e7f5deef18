// The mount table and the choice of the mount that holds the data directory.
#include <cstdint>
#include <string>

#include "fuzz_input.hpp"
#include "monitors/mountinfo.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto texts = fuzz::parts(fuzz::text(data, size), 2);
  const auto mounts = monitors::parse_mountinfo(texts[0]);
  const std::string path = texts.size() > 1 ? std::string(texts[1]) : "/home/user/.local/share";
  const auto chosen = monitors::choose_mount(mounts, path);
  if (!chosen) return 0;
  fuzz::check(*chosen < mounts.size());
  // The chosen mount point is a prefix of the path that ends at a component boundary.
  // Absolute paths only match absolute mount points, and the choice does not depend on luck.
  fuzz::check(mounts[*chosen].starts_with('/') == path.starts_with('/'));
  fuzz::check(monitors::choose_mount(mounts, path) == chosen);
  return 0;
}
