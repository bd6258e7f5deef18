// On a machine without a GPU render node, switches that keep the toolkit and the browser engine
// from loading a software GL stack (Mesa's rasteriser and LLVM) they would never draw with. Plain
// process environment: both the program and the bare benchmark view set them before the toolkit.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace render_switches {

struct Switch {
  const char* name;
  const char* value;
};

inline constexpr Switch NO_GPU_SWITCHES[] = {
    {"GDK_GL", "disable"},
    {"WEBKIT_DISABLE_DMABUF_RENDERER", "1"},
    {"WEBKIT_WEB_RENDER_DEVICE_FILE", "/nonexistent"},
};

// True when `dri` holds a render node (renderD*).
bool has_render_node(const std::filesystem::path& dri = "/dev/dri");

// Sets each switch the environment does not already hold, when there is no render node. Returns
// the names it set; they are also remembered for `child_environment`. Call before any thread.
std::vector<std::string> apply_without_gpu(const std::filesystem::path& dri = "/dev/dri");

// Sets `name` when the environment does not already hold it, and remembers it for
// `child_environment` as a choice of this process. Call before any thread.
void set_for_this_process(const char* name, const char* value);

// `env` (a NULL-ended environment) without the switches this process set itself: programs we
// launch get the user's environment, not our rendering choices.
std::vector<std::string> child_environment(char** env);

// The same, against an explicit list of names.
std::vector<std::string> without_names(char** env, const std::vector<std::string>& names);

}  // namespace render_switches
