/*
 * Sets environment variables only where the environment has no value yet, and keeps the names it
 * set in one mutex-guarded list, so that a child's environment can be built without them.
 */
#include "render_switches.hpp"

#include <cstdlib>
#include <mutex>
#include <string_view>

namespace render_switches {
namespace {

std::mutex names_mutex;
std::vector<std::string> names_set;

}  // namespace

bool has_render_node(const std::filesystem::path& dri) {
  std::error_code ec;
  // A missing or unreadable folder sets `ec`, which ends the loop and counts as no render node.
  for (std::filesystem::directory_iterator it(dri, ec), end; !ec && it != end; it.increment(ec)) {
    if (it->path().filename().string().starts_with("renderD")) return true;
  }
  return false;
}

std::vector<std::string> apply_without_gpu(const std::filesystem::path& dri) {
  std::vector<std::string> set;
  if (has_render_node(dri)) return set;
  for (const auto& s : NO_GPU_SWITCHES) {
    if (std::getenv(s.name) != nullptr) continue;
    // With overwrite 0, setenv also returns 0 when it leaves an existing value alone; the getenv
    // check above keeps such a name out of the list.
    if (::setenv(s.name, s.value, 0) == 0) set.emplace_back(s.name);
  }
  std::lock_guard lock(names_mutex);
  names_set.insert(names_set.end(), set.begin(), set.end());
  return set;
}

void set_for_this_process(const char* name, const char* value) {
  if (std::getenv(name) != nullptr || ::setenv(name, value, 0) != 0) return;
  std::lock_guard lock(names_mutex);
  names_set.emplace_back(name);
}

std::vector<std::string> without_names(char** env, const std::vector<std::string>& names) {
  std::vector<std::string> out;
  for (char** e = env; e != nullptr && *e != nullptr; ++e) {
    const std::string_view entry(*e);
    // Without a `=`, find gives npos and the whole entry is the name.
    const std::string_view name = entry.substr(0, entry.find('='));
    bool drop = false;
    for (const auto& n : names) drop = drop || name == n;
    if (!drop) out.emplace_back(entry);
  }
  return out;
}

std::vector<std::string> child_environment(char** env) {
  std::lock_guard lock(names_mutex);
  return without_names(env, names_set);
}

}  // namespace render_switches
