// Starting a downloaded installer as a program of its own, and reaping it when it ends.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <functional>
#include <optional>

#include "common/result.hpp"

namespace apps_manager {

// How an installer ended: its exit code, or the signal that ended it.
struct InstallerExit {
  std::optional<int> exit_code;
  std::optional<int> signal;
  bool operator==(const InstallerExit&) const = default;
};

// Reads a status from waitpid().
InstallerExit installer_exit_from_wait_status(int status);

// Hears, on the reaper's thread, how the installer started under `pid` ended.
using OnInstallerExit = std::function<void(pid_t pid, const InstallerExit& exit)>;

// Starts the file as a program without a shell and returns at once; the child is reaped when it
// ends, and `on_exit`, when given, hears how. With `output_fd`, that descriptor becomes the
// program's standard output and error (the caller keeps and closes its own).
Status launch_installer(const std::filesystem::path& path, OnInstallerExit on_exit = {},
                        int output_fd = -1);

}  // namespace apps_manager
