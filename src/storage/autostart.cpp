#include "storage/autostart.hpp"

#include "storage/settings.hpp"

namespace autostart {

std::string desktop_entry_text(std::string_view name, std::string_view exec_path) {
  const std::string n(name);
  return "[Desktop Entry]\nType=Application\nVersion=1.0\nName=" + n + "\nComment=" + n +
         "startup script\nExec=" + std::string(exec_path) +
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
