// Start with login on Linux: an XDG autostart entry in $XDG_CONFIG_HOME/autostart, where the
// session looks for it (~/.config/autostart when the variable is unset).
#pragma once

#include <filesystem>
#include <memory>
#include <string>

#include "storage/autostart.hpp"

namespace platform {

// The autostart directory for the value of XDG_CONFIG_HOME (null when unset) and the home.
std::filesystem::path autostart_dir(const char* xdg_config_home, const std::filesystem::path& home);

// An entry `name`.desktop in `dir`; the Exec line names `exec_path`.
std::shared_ptr<autostart::LoginEntry> xdg_login_entry(std::filesystem::path dir, std::string name,
                                                       std::filesystem::path exec_path);

// The login entry of this process: in autostart_dir of XDG_CONFIG_HOME and $HOME, the AppImage it
// runs from (APPIMAGE, believed only while the executable lies inside APPDIR) or its own
// executable, looked up at each enable.
std::shared_ptr<autostart::LoginEntry> current_login_entry(std::string name);

}  // namespace platform
