/*
 * Decides whether apt delivers this program's updates. The running program's path is stripped of
 * the packaged location to find the install root, and the source file under that root is read
 * whole and scanned for fields that make it active. Every failure on the way, from an unreadable
 * link to a missing file, answers false.
 */
#include "monitors/update_route.hpp"

#include <filesystem>
#include <fstream>
#include <sstream>
#include <system_error>

namespace update_route {
namespace {

// Returns a view into `s`, valid as long as its text. The "\r" lets files with CRLF line ends
// match too.
std::string_view trim(std::string_view s) {
  const auto first = s.find_first_not_of(" \t\r");
  if (first == std::string_view::npos) return {};
  const auto last = s.find_last_not_of(" \t\r");
  return s.substr(first, last - first + 1);
}

bool equals_ignoring_case(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

}  // namespace

std::optional<std::string> package_root(std::string_view program) {
  if (program.size() < PACKAGED_PROGRAM.size() || !program.ends_with(PACKAGED_PROGRAM))
    return std::nullopt;
  // "/srv/tree/usr/libexec/vornhub/vornhub" gives "/srv/tree"; the bare packaged path gives "",
  // which is still a match and differs from nothing.
  return std::string(program.substr(0, program.size() - PACKAGED_PROGRAM.size()));
}

// Fields are read across the whole text, without regard to blank lines between entries: one
// "Enabled: no" decides at once, and otherwise a non-empty "Types" is needed.
bool source_enabled(std::string_view sources) {
  bool has_types = false;
  while (!sources.empty()) {
    const auto end = sources.find('\n');
    const std::string_view line = sources.substr(0, end);
    // The last line may lack a newline. Without this case, npos + 1 would wrap to 0 and the same
    // text would be scanned for ever.
    sources = end == std::string_view::npos ? std::string_view{} : sources.substr(end + 1);
    if (line.starts_with('#')) continue;
    const auto colon = line.find(':');
    if (colon == std::string_view::npos) continue;
    const std::string_view field = trim(line.substr(0, colon));
    const std::string_view value = trim(line.substr(colon + 1));
    if (equals_ignoring_case(field, "Types")) has_types = !value.empty();
    if (equals_ignoring_case(field, "Enabled") && equals_ignoring_case(value, "no")) return false;
  }
  return has_types;
}

bool via_system_updates(std::string_view program) {
  const auto root = package_root(program);
  if (!root) return false;
  std::ifstream in(*root + std::string(APT_SOURCE));
  if (!in) return false;
  std::ostringstream text;
  text << in.rdbuf();
  return source_enabled(text.str());
}

bool via_system_updates() {
  std::error_code ec;
  const auto self = std::filesystem::read_symlink("/proc/self/exe", ec);
  return !ec && via_system_updates(self.string());
}

}  // namespace update_route
