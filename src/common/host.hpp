// The narrow interface through which core modules reach the desktop. The shell implements it for
// the real program; unit tests implement it with plain data.
#pragma once

#include <filesystem>
#include <functional>
#include <string_view>

#include <nlohmann/json.hpp>

#include "common/result.hpp"
#include "common/runtime.hpp"
#include "common/state_registry.hpp"

namespace host {

using Json = nlohmann::ordered_json;

enum class Dir {
  AppData,       // per-user data directory joined with the application identifier
  AppLocalData,  // per-user local data directory joined with the identifier (same on Linux)
  AppLog,        // the logging service's own directory
  AppCache,      // per-user cache directory joined with the identifier
};

class Host {
 public:
  virtual ~Host() = default;

  virtual Result<std::filesystem::path> resolve_dir(Dir dir) const = 0;

  // Broadcasts an event to every listener. Callable from any thread; delivery is best effort.
  virtual void emit(std::string_view event, const Json& payload) = 0;

  // Runs `fn` on the main thread, in order with other main-thread work.
  virtual void run_on_main(std::function<void()> fn) = 0;

  virtual StateRegistry& state() = 0;
  virtual runtime::Runtime& runtime() = 0;
};

}  // namespace host
