/*
 * Turns start at login on and off through one desktop entry file in .config/autostart under the
 * home directory. The file's presence is the whole state: enabling writes it, disabling removes it
 * and the query looks for it, with nothing cached in between. The factories at the end bind the
 * entry to given paths or to those of the current user and process.
 */
#include "shell/login_entry.hpp"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <system_error>

#include "storage/atomic_file.hpp"

namespace shell {
namespace {

class XdgLoginEntry final : public autostart::LoginEntry {
 public:
  XdgLoginEntry(std::filesystem::path home, std::string name, std::filesystem::path exec)
      : dir_(std::move(home) / ".config" / "autostart"),
        name_(std::move(name)),
        exec_(std::move(exec)) {}

  Result<bool> is_enabled() override {
    struct stat st {};
    // lstat does not follow links, so an entry that is a dangling symlink still counts as enabled.
    if (::lstat(file().c_str(), &st) == 0) return true;
    // A missing directory on the way, or a plain file in its place, means there is no entry; other
    // errors are reported because the state is then unknown.
    if (errno == ENOENT || errno == ENOTDIR) return false;
    return Error{"cannot query " + file().string() + ": " + std::strerror(errno)};
  }

  Status enable() override {
    std::error_code ec;
    std::filesystem::create_directories(dir_, ec);
    if (ec) return Error{"cannot create " + dir_.string() + ": " + ec.message()};
    const std::string text = autostart::desktop_entry_text(name_, exec_.string());
    // Written whole or not at all: a half-written entry would still count as enabled.
    return storage::write_file_atomic(
        file(), {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()}, 0644);
  }

  Status disable() override {
    // An entry that is already gone counts as success, so disabling twice is harmless.
    if (::unlink(file().c_str()) == 0 || errno == ENOENT) return success();
    return Error{"cannot remove " + file().string() + ": " + std::strerror(errno)};
  }

 private:
  std::filesystem::path file() const { return dir_ / (name_ + ".desktop"); }

  std::filesystem::path dir_;
  std::string name_;
  std::filesystem::path exec_;
};

std::filesystem::path home_dir() {
  // An empty HOME is treated as unset, and the user database is asked next.
  if (const char* h = std::getenv("HOME"); h != nullptr && *h != '\0') return h;
  if (const passwd* pw = getpwuid(getuid()); pw != nullptr && pw->pw_dir != nullptr) {
    return pw->pw_dir;
  }
  return "/";
}

std::filesystem::path exec_path() {
  // Inside an AppImage, /proc/self/exe names a file in a temporary mount that is gone after exit,
  // so the path of the image itself comes first.
  if (const char* a = std::getenv("APPIMAGE"); a != nullptr && *a != '\0') return a;
  std::error_code ec;
  auto self = std::filesystem::read_symlink("/proc/self/exe", ec);
  return ec ? std::filesystem::path() : self;
}

}  // namespace

std::shared_ptr<autostart::LoginEntry> xdg_login_entry(std::filesystem::path home, std::string name,
                                                       std::filesystem::path exec_path) {
  return std::make_shared<XdgLoginEntry>(std::move(home), std::move(name), std::move(exec_path));
}

std::shared_ptr<autostart::LoginEntry> current_login_entry(std::string name) {
  return xdg_login_entry(home_dir(), std::move(name), exec_path());
}

}  // namespace shell
