// The compiled-in application context: configuration, the embedded interface, the permission set
// and the default window icon.
#pragma once

#include <memory>
#include <span>
#include <string>
#include <vector>

#include "commands.hpp"
#include "common/result.hpp"
#include "config/app_config.hpp"
#include "config/settings.hpp"

namespace shell {

struct Context {
  const config::WindowRecord* window = nullptr;
  std::span<const commands::ShellOperation> permissions;
  std::string bridge_script;
  // Resources of the default window icon, at its sizes.
  std::vector<std::string> icon_resources;
};

// Checks that the embedded interface is present and loads the icon and the bridge script.
Result<Context> build_context();

// Runs `build_context` on a thread of its own with an 8 MiB stack and waits for it.
enum class ContextThreadError { None, ThreadNotCreated };
ContextThreadError build_context_on_thread(Result<Context>& out);

}  // namespace shell
