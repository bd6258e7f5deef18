#include "storage/autostart.hpp"

#include "storage/secure_bytes.hpp"
#include "storage/settings.hpp"

namespace autostart {

namespace {

// Characters that force an argument of an Exec line into quotes.
constexpr std::string_view RESERVED = " \t\n\"'\\><~|&;$*?#()`";
// How the kernel marks the link of an executable that was removed or replaced while running.
constexpr std::string_view DELETED = " (deleted)";

bool fits_in_entry(std::string_view path) {
  for (const char c : path) {
    const auto u = static_cast<unsigned char>(c);
    if (u < 0x20 || u == 0x7f) return false;
  }
  return storage::is_utf8(path);
}

// One Exec argument by the desktop-entry rules. A reader undoes the string escapes (here: each
// backslash doubled) before the quoting, so a literal backslash inside quotes becomes four.
std::string exec_argument(std::string_view path) {
  const bool quoted = path.find_first_of(RESERVED) != std::string_view::npos;
  std::string arg;
  if (quoted) arg += '"';
  for (const char c : path) {
    if (quoted && (c == '"' || c == '`' || c == '$' || c == '\\')) arg += '\\';
    if (c == '%') arg += '%';
    arg += c;
  }
  if (quoted) arg += '"';
  std::string escaped;
  for (const char c : arg) {
    if (c == '\\') escaped += '\\';
    escaped += c;
  }
  return escaped;
}

bool lies_inside(std::string_view file, std::string_view dir) {
  while (dir.size() > 1 && dir.ends_with('/')) dir.remove_suffix(1);
  if (dir.empty() || !dir.starts_with('/')) return false;
  if (dir == "/") return file.starts_with('/');
  return file.size() > dir.size() && file.starts_with(dir) && file[dir.size()] == '/';
}

}  // namespace

Result<std::string> login_exec_path(std::string_view running, std::string_view appimage,
                                    std::string_view appdir) {
  if (running.empty()) return Error{"Cannot start with login: the program's own path is unknown"};
  if (running.ends_with(DELETED)) {
    return Error{"Cannot start with login: the running program's file was removed or replaced (" +
                 std::string(running) + "); start the program again and retry"};
  }
  // APPIMAGE is inherited by everything an AppImage starts; it names us only while we run
  // from inside its mount.
  if (!appimage.empty() && lies_inside(running, appdir)) return std::string(appimage);
  return std::string(running);
}

Result<std::string> desktop_entry_text(std::string_view name, std::string_view exec_path) {
  if (exec_path.empty()) return Error{"Cannot start with login: the program's own path is unknown"};
  if (!fits_in_entry(exec_path)) {
    return Error{
        "Cannot start with login: the program's path holds a control character or is not UTF-8 "
        "text, which a login entry cannot carry"};
  }
  const std::string n(name);
  return "[Desktop Entry]\nType=Application\nVersion=1.0\nName=" + n + "\nComment=" + n +
         "startup script\nExec=" + exec_argument(exec_path) +
         " \nStartupNotify=false\nTerminal=false\n";
}

Result<bool> get_start_with_login(LoginEntry& entry, storage::DbState& state) {
  auto enabled = entry.is_enabled();
  storage::DbLock lock(state);
  if (lock.poisoned()) return Error{std::string(db::POISONED)};
  if (enabled) {
    if (lock.connection()) {
      // The copy is best effort; the entry has answered.
      (void)settings::write_value(*lock.connection(), MIRROR_KEY, *enabled ? "true" : "false");
    }
    return *enabled;
  }
  if (!lock.connection()) return Error{std::string(db::NOT_OPENED)};
  auto stored = settings::read_value(*lock.connection(), MIRROR_KEY);
  if (!stored) return Error{stored.error()};
  return stored->has_value() && **stored == "true";
}

Status set_start_with_login(LoginEntry& entry, storage::DbState& state, bool enabled) {
  if (auto changed = enabled ? entry.enable() : entry.disable(); !changed) return changed;
  storage::DbLock lock(state);
  if (lock.poisoned()) return Error{std::string(db::POISONED)};
  if (!lock.connection()) return Error{std::string(db::NOT_OPENED)};
  return settings::write_value(*lock.connection(), MIRROR_KEY, enabled ? "true" : "false");
}

}  // namespace autostart
