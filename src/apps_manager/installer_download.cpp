#include "apps_manager/installer_download.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <system_error>

#include "apps_manager/downloads.hpp"
#include "apps_manager/file_names.hpp"
#include "apps_manager/os_error.hpp"
#include "net/http_client.hpp"
#include "net/http_status.hpp"
#include "storage/private_dir.hpp"

namespace apps_manager {
namespace {

namespace fs = std::filesystem;

struct Fd {
  int fd = -1;
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
};

constexpr std::string_view PARTIAL_PREFIX = ".download-";

// Partial downloads left by a crash. A download in progress holds a lock on its file, and a file
// only seconds old may be one that is about to take its lock, so only unlocked, older files go.
void remove_stale_downloads(const fs::path& dir) {
  std::error_code ec;
  const auto cutoff = fs::file_time_type::clock::now() - std::chrono::minutes(1);
  for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    const fs::path& file = it->path();
    if (!file.filename().string().starts_with(PARTIAL_PREFIX)) continue;
    std::error_code time_ec;
    if (!it->is_regular_file(time_ec) || it->last_write_time(time_ec) > cutoff || time_ec) continue;
    Fd held{::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW)};
    if (held.fd >= 0 && ::flock(held.fd, LOCK_EX | LOCK_NB) == 0) ::unlink(file.c_str());
  }
}

}  // namespace

Result<fs::path> private_download_dir(const fs::path& cache_dir) {
  const fs::path dir = cache_dir / "downloads";
  if (auto made = storage::make_private_dir(dir); !made) return Error{made.error()};
  // A link or a folder of another user planted there is refused, not followed.
  struct stat st {};
  if (::lstat(dir.c_str(), &st) != 0) return Error{os_error(errno)};
  if (!S_ISDIR(st.st_mode) || st.st_uid != ::getuid()) {
    return Error{"The download folder " + dir.string() + " is not a private folder of this user."};
  }
  return dir;
}

Result<fs::path> download_to_temp(const fs::path& cache_dir, const std::string& url,
                                  const std::string& file_name, const Verify& verify,
                                  bool https_only, const DownloadWatch& watch) {
  const auto cancelled = [&watch] { return watch.cancel != nullptr && watch.cancel->cancelled(); };
  if (cancelled()) return Error{std::string(DOWNLOAD_CANCELLED)};
  auto dir = private_download_dir(cache_dir);
  if (!dir) return dir;
  // A name that sanitises to nothing leaves the folder itself as the target, and the write fails.
  const std::string name = sanitize_file_name(file_name);
  const fs::path target = name.empty() ? *dir : *dir / name;
  remove_stale_downloads(*dir);
  std::string temp_name = (*dir / (std::string(PARTIAL_PREFIX) + "XXXXXX")).string();
  Fd out{::mkostemp(temp_name.data(), O_CLOEXEC)};
  if (out.fd < 0) return Error{os_error(errno)};
  (void)::flock(out.fd, LOCK_EX);
  const fs::path temp = temp_name;
  int write_errno = 0;
  ProgressThrottle throttle;
  net::Progress progress;
  if (watch.on_progress) {
    progress = [&](std::uint64_t received, std::optional<std::uint64_t> total) {
      if (throttle.admit(ProgressThrottle::Clock::now())) watch.on_progress(received, total);
    };
  }
  const auto transfer = net::get(
      url,
      [&](std::string_view chunk) {
        while (!chunk.empty()) {
          const ssize_t n = ::write(out.fd, chunk.data(), chunk.size());
          if (n < 0) {
            if (errno == EINTR) continue;
            write_errno = errno;
            return false;
          }
          chunk.remove_prefix(static_cast<std::size_t>(n));
        }
        return true;
      },
      10, https_only, progress, watch.cancel);
  auto fail = [&temp](std::string text) -> Result<fs::path> {
    ::unlink(temp.c_str());
    return Error{std::move(text)};
  };
  // A cancel that arrives after the last byte still wins: nothing has been handed over yet.
  if (transfer.cancelled || cancelled()) return fail(std::string(DOWNLOAD_CANCELLED));
  if (transfer.sink_failed) return fail(os_error(write_errno));
  if (transfer.left_https) return fail("Download failed: " + url + ": leaves HTTPS");
  if (!transfer.error.empty()) return fail(transfer.error);
  if (transfer.status < 200 || transfer.status > 299) {
    return fail("Download failed: " + url + " (" + net::status_text(transfer.status) + ")");
  }
  if (watch.on_progress) watch.on_progress(transfer.received, transfer.total);
  if (verify) {
    if (auto checked = verify(temp); !checked) return fail(checked.error());
  }
  (void)::fchmod(out.fd, 0755);
  // rename() would report a folder in the way as "not empty"; the honest word is that the target
  // is a directory.
  if (struct stat st{}; ::lstat(target.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
    return fail(os_error(EISDIR));
  }
  if (::rename(temp.c_str(), target.c_str()) != 0) return fail(os_error(errno));
  return target;
}

}  // namespace apps_manager
