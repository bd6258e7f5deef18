// Start with login: the desktop's login entry is the truth, the "app.auto_start" setting a copy
// of it, read only when the entry cannot be queried.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "common/result.hpp"
#include "storage/db_state.hpp"

namespace autostart {

inline constexpr std::string_view MIRROR_KEY = "app.auto_start";

// The desktop's start-with-login service.
class LoginEntry {
 public:
  virtual ~LoginEntry() = default;
  virtual Result<bool> is_enabled() = 0;
  virtual Status enable() = 0;
  virtual Status disable() = 0;
};

// The XDG autostart entry: eight lines, the Exec line ending in one space (no arguments).
Result<std::string> desktop_entry_text(std::string_view name, std::string_view exec_path);

// The program a login entry starts: `running` is the link /proc/self/exe names, `appimage` and
// `appdir` the environment's APPIMAGE and APPDIR (empty when unset).
Result<std::string> login_exec_path(std::string_view running, std::string_view appimage,
                                    std::string_view appdir);

Result<bool> get_start_with_login(LoginEntry& entry, storage::DbState& state);
Status set_start_with_login(LoginEntry& entry, storage::DbState& state, bool enabled);

}  // namespace autostart
