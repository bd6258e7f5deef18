// The login entry's writer with any program path: the entry it writes has its eight lines, and
// its Exec line, read back by the desktop-entry rules, is exactly that path; or it refuses, and
// only a path a login entry cannot carry (control characters, not UTF-8, empty) is refused.
#include <string>
#include <vector>

#include "fuzz_input.hpp"
#include "storage/autostart.hpp"
#include "storage/secure_bytes.hpp"
#include "tests/unit/desktop_exec_reader.hpp"

namespace {

bool carriable(std::string_view path) {
  for (const char c : path) {
    const auto u = static_cast<unsigned char>(c);
    if (u < 0x20 || u == 0x7f) return false;
  }
  return !path.empty() && storage::is_utf8(path);
}

std::vector<std::string_view> lines(std::string_view text) {
  std::vector<std::string_view> out;
  while (!text.empty()) {
    const auto nl = text.find('\n');
    out.push_back(text.substr(0, nl));
    if (nl == std::string_view::npos) break;
    text.remove_prefix(nl + 1);
  }
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view path = fuzz::text(data, size);
  const auto entry = autostart::desktop_entry_text("vornhub", path);
  fuzz::check(entry.ok() == carriable(path));
  if (!entry) return 0;
  fuzz::check(entry->ends_with('\n'));
  const auto l = lines(*entry);
  fuzz::check(l.size() == 8 && l[5].starts_with("Exec=") && l[5].ends_with(' '));
  const auto args = desktop_exec_reader::read_exec_arguments(l[5].substr(5));
  fuzz::check(args && args->size() == 1 && (*args)[0] == path);
  return 0;
}
