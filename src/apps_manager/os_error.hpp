// The system's error text in the form the installer commands report it.
#pragma once

#include <cstring>
#include <string>

namespace apps_manager {

inline std::string os_error(int code) {
  return std::string(std::strerror(code)) + " (os error " + std::to_string(code) + ")";
}

}  // namespace apps_manager
