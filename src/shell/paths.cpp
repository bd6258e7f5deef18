/*
 * Puts together the per-user directory for a kind and an application identifier, reading the
 * environment on each call and falling back to the home directory. Nothing is created or looked up
 * at the resulting path, so it may not exist.
 */
#include "shell/paths.hpp"

#include <pwd.h>
#include <unistd.h>
#include <cstdlib>

namespace shell {
namespace {

Result<std::filesystem::path> home_dir() {
  if (const char* home = std::getenv("HOME"); home != nullptr && *home == '/') return {home};
  // Reached when HOME is unset, empty or relative.
  if (const passwd* pw = getpwuid(getuid()); pw != nullptr && pw->pw_dir != nullptr) {
    return std::filesystem::path(pw->pw_dir);
  }
  return Error{"the home directory cannot be determined"};
}

// An XDG variable counts only when it holds an absolute path.
Result<std::filesystem::path> xdg_dir(const char* variable, std::string_view fallback) {
  if (const char* v = std::getenv(variable); v != nullptr && *v == '/') return {v};
  auto home = home_dir();
  if (!home) return home;
  return *home / fallback;
}

}  // namespace

Result<std::filesystem::path> resolve_dir(host::Dir dir, std::string_view identifier) {
  Result<std::filesystem::path> base = Error{""};
  switch (dir) {
    case host::Dir::AppData:
    case host::Dir::AppLocalData:
      base = xdg_dir("XDG_DATA_HOME", ".local/share");
      break;
    case host::Dir::AppCache:
      base = xdg_dir("XDG_CACHE_HOME", ".cache");
      break;
    case host::Dir::AppLog:
      base = xdg_dir("XDG_STATE_HOME", ".local/state");
      // Logs sit one level deeper, hence the separate return: with HOME=/home/u, XDG_STATE_HOME
      // unset and identifier "x", the result is /home/u/.local/state/x/logs.
      if (base) base = *base / identifier / "logs";
      return base;
  }
  if (!base) return base;
  return *base / identifier;
}

}  // namespace shell
