/*
 * Turns start with login on and off by writing and deleting one .desktop file, whose presence
 * alone is the state. The directory and file name are settled when an entry object is made, while
 * the program path comes from a callback run at each enable. For the current process that callback
 * reads /proc/self/exe and the AppImage variables; for a path given by the caller it returns that
 * fixed text.
 */
#include "platform/login_entry.hpp"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <system_error>

#include "storage/atomic_file.hpp"

namespace platform {
namespace {

class XdgLoginEntry final : public autostart::LoginEntry {
 public:
  using ExecPath = std::function<Result<std::string>()>;
  XdgLoginEntry(std::filesystem::path dir, std::string name, ExecPath exec)
      : dir_(std::move(dir)), name_(std::move(name)), exec_(std::move(exec)) {}

  Result<bool> is_enabled() override {
    struct stat st {};
    // lstat does not follow links, so a dangling symlink under this name still counts as enabled;
    // disable removes the link itself.
    if (::lstat(file().c_str(), &st) == 0) return true;
    if (errno == ENOENT || errno == ENOTDIR) return false;
    return Error{"cannot query " + file().string() + ": " + std::strerror(errno)};
  }

  Status enable() override {
    // Asked at each enable: the entry names the program as it is now.
    const auto exec = exec_();
    // This failure and the next return before the directory is created, so they leave the disk as
    // it was.
    if (!exec) return Error{exec.error()};
    const auto text = autostart::desktop_entry_text(name_, *exec);
    if (!text) return Error{text.error()};
    std::error_code ec;
    std::filesystem::create_directories(dir_, ec);
    // A directory that already exists makes create_directories return false with ec clear, so ec
    // is tested and not the return value.
    if (ec) return Error{"cannot create " + dir_.string() + ": " + ec.message()};
    // Written whole or not at all: a half-written entry would still count as enabled.
    return storage::write_file_atomic(
        file(), {reinterpret_cast<const std::uint8_t*>(text->data()), text->size()}, 0644);
  }

  Status disable() override {
    // A file that is already gone is the wanted end state, so disabling twice succeeds.
    if (::unlink(file().c_str()) == 0 || errno == ENOENT) return success();
    return Error{"cannot remove " + file().string() + ": " + std::strerror(errno)};
  }

 private:
  // The suffix is appended, not set as an extension, so the name a.b gives a.b.desktop and keeps
  // its dot.
  std::filesystem::path file() const { return dir_ / (name_ + ".desktop"); }

  std::filesystem::path dir_;
  std::string name_;
  ExecPath exec_;
};

// An empty HOME counts as unset and falls through to the user's passwd entry, then to the root
// directory.
std::filesystem::path home_dir() {
  if (const char* h = std::getenv("HOME"); h != nullptr && *h != '\0') return h;
  if (const passwd* pw = getpwuid(getuid()); pw != nullptr && pw->pw_dir != nullptr) {
    return pw->pw_dir;
  }
  return "/";
}

Result<std::string> exec_path() {
  std::error_code ec;
  const auto self = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) return Error{"Cannot start with login: cannot read /proc/self/exe: " + ec.message()};
  const char* appimage = std::getenv("APPIMAGE");
  const char* appdir = std::getenv("APPDIR");
  std::string dir;
  if (appdir != nullptr && *appdir != '\0') {
    // The mount point as the kernel names it, like the link above.
    dir = std::filesystem::weakly_canonical(appdir, ec).string();
    // A mount point that cannot be resolved is passed on as empty text and does not fail the
    // lookup.
    if (ec) dir.clear();
  }
  return autostart::login_exec_path(self.string(), appimage != nullptr ? appimage : "", dir);
}

}  // namespace

std::filesystem::path autostart_dir(const char* xdg_config_home,
                                    const std::filesystem::path& home) {
  // The base directory rules take only an absolute path; anything else counts as unset.
  if (xdg_config_home != nullptr && xdg_config_home[0] == '/') {
    // /etc/xdg gives /etc/xdg/autostart, while null, empty text or a relative conf gives
    // .config/autostart under the home.
    return std::filesystem::path(xdg_config_home) / "autostart";
  }
  return home / ".config" / "autostart";
}

std::shared_ptr<autostart::LoginEntry> xdg_login_entry(std::filesystem::path dir, std::string name,
                                                       std::filesystem::path exec_path) {
  // The path is captured by value because the entry outlives this call.
  return std::make_shared<XdgLoginEntry>(
      std::move(dir), std::move(name),
      [path = exec_path.string()]() -> Result<std::string> { return path; });
}

std::shared_ptr<autostart::LoginEntry> current_login_entry(std::string name) {
  return std::make_shared<XdgLoginEntry>(autostart_dir(std::getenv("XDG_CONFIG_HOME"), home_dir()),
                                         std::move(name), exec_path);
}

}  // namespace platform
