#include "apps_manager/installer_process.hpp"

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <string>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "apps_manager/os_error.hpp"
#include "render_switches.hpp"

extern char** environ;

namespace apps_manager {

InstallerExit installer_exit_from_wait_status(int status) {
  if (WIFEXITED(status)) return {WEXITSTATUS(status), std::nullopt};
  if (WIFSIGNALED(status)) return {std::nullopt, WTERMSIG(status)};
  return {};
}

Status launch_installer(const std::filesystem::path& path, OnInstallerExit on_exit, int output_fd) {
  const std::string program = path.string();
  char* argv[] = {const_cast<char*>(program.c_str()), nullptr};
  // The toolkit ignores SIGPIPE in our process and a worker thread may block signals; neither
  // belongs to the installer, which starts with default dispositions and an empty mask.
  posix_spawnattr_t attr;
  if (const int rc = ::posix_spawnattr_init(&attr); rc != 0) return Error{os_error(rc)};
  sigset_t all, none;
  sigfillset(&all);
  sigemptyset(&none);
  ::posix_spawnattr_setsigdefault(&attr, &all);
  ::posix_spawnattr_setsigmask(&attr, &none);
  ::posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);
  // Nothing of ours goes with it: descriptors opened without close-on-exec (by us or by a
  // library: logs, sockets, random devices) end above 2, and the variables we set for our own
  // rendering leave the environment.
  posix_spawn_file_actions_t actions;
  if (const int rc = ::posix_spawn_file_actions_init(&actions); rc != 0) {
    ::posix_spawnattr_destroy(&attr);
    return Error{os_error(rc)};
  }
  if (output_fd >= 0) {
    ::posix_spawn_file_actions_adddup2(&actions, output_fd, STDOUT_FILENO);
    ::posix_spawn_file_actions_adddup2(&actions, output_fd, STDERR_FILENO);
  }
  ::posix_spawn_file_actions_addclosefrom_np(&actions, 3);
  std::vector<std::string> env = render_switches::child_environment(environ);
  std::vector<char*> envp;
  for (auto& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  pid_t pid = 0;
  const int rc = ::posix_spawn(&pid, program.c_str(), &actions, &attr, argv, envp.data());
  ::posix_spawn_file_actions_destroy(&actions);
  ::posix_spawnattr_destroy(&attr);
  if (rc != 0) return Error{os_error(rc)};
  try {
    std::thread([pid, on_exit = std::move(on_exit)] {
      int status = 0;
      pid_t reaped = -1;
      while ((reaped = ::waitpid(pid, &status, 0)) < 0 && errno == EINTR) {
      }
      if (reaped == pid && on_exit) on_exit(pid, installer_exit_from_wait_status(status));
    }).detach();
  } catch (const std::system_error&) {
    // The installer runs; without a thread to reap it, it stays a zombie until we exit.
  }
  return success();
}

}  // namespace apps_manager
