/*
 * Keeps what installers print, in one log file per run. open_installer_output prepares the folder,
 * removes the application's oldest logs to make room and returns a new file's path with its open
 * descriptor, which the caller must close. Once the installer has ended, keep_output_tail shortens
 * a long log to its end, and output_last_lines takes the closing lines from it; both read through
 * read_tail.
 */
#include "apps_manager/installer_output.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <ctime>
#include <optional>
#include <vector>

#include "apps_manager/os_error.hpp"
#include "storage/atomic_file.hpp"
#include "storage/private_dir.hpp"

namespace apps_manager {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view SUFFIX = ".log";

struct Fd {
  int fd = -1;
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
};

// The file's last `count` bytes (all of it when shorter), or none when it cannot be read.
std::optional<std::string> read_tail(const fs::path& path, std::size_t count) {
  Fd file{::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW)};
  struct stat st {};
  if (file.fd < 0 || ::fstat(file.fd, &st) != 0) return std::nullopt;
  const auto size = static_cast<std::size_t>(st.st_size);
  const std::size_t start = size > count ? size - count : 0;
  std::string bytes(size - start, '\0');
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::pread(file.fd, bytes.data() + done, bytes.size() - done,
                              static_cast<off_t>(start + done));
    if (n < 0 && errno == EINTR) continue;
    // A file that shrank since fstat, or a read error, ends the loop early; the resize below then
    // trims the zero bytes that were never filled.
    if (n <= 0) break;
    done += static_cast<std::size_t>(n);
  }
  bytes.resize(done);
  return bytes;
}

// Each application's files, oldest first: their names begin with the UTC time they were made.
void remove_old_outputs(const fs::path& dir, std::string_view app_id) {
  const std::string prefix = std::string(app_id) + "-";
  std::vector<fs::path> files;
  std::error_code ec;
  for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    if (name.starts_with(prefix) && name.ends_with(SUFFIX)) files.push_back(it->path());
  }
  std::sort(files.begin(), files.end());
  // Room for the one about to be made.
  while (files.size() >= INSTALLER_OUTPUTS_PER_APP) {
    ::unlink(files.front().c_str());
    // Dropped from the list even when unlink failed, so the loop ends.
    files.erase(files.begin());
  }
}

}  // namespace

Result<InstallerOutput> open_installer_output(const fs::path& dir, std::string_view app_id) {
  if (auto made = storage::make_private_dir(dir); !made) return Error{made.error()};
  struct stat st {};
  // lstat looks at a link itself, so a link in place of the folder is refused below, before any
  // old log is removed.
  if (::lstat(dir.c_str(), &st) != 0) return Error{os_error(errno)};
  if (!S_ISDIR(st.st_mode) || st.st_uid != ::getuid()) {
    return Error{dir.string() + " is not a private folder of this user."};
  }
  remove_old_outputs(dir, app_id);
  const std::time_t now = std::time(nullptr);
  std::tm utc{};
  ::gmtime_r(&now, &utc);
  char stamp[32];
  std::strftime(stamp, sizeof stamp, "%Y%m%dT%H%M%SZ", &utc);
  std::string name =
      (dir / (std::string(app_id) + "-" + stamp + "-XXXXXX" + std::string(SUFFIX))).string();
  // mkostemps fills in the XXXXXX in place, so `name` becomes the real path; the suffix length, 4
  // for ".log", tells it how many characters follow them.
  const int fd = ::mkostemps(name.data(), static_cast<int>(SUFFIX.size()), O_CLOEXEC);
  if (fd < 0) return Error{os_error(errno)};
  return InstallerOutput{name, fd};
}

Status keep_output_tail(const fs::path& path, std::size_t limit) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) return Error{os_error(errno)};
  if (static_cast<std::size_t>(st.st_size) <= limit) return success();
  auto tail = read_tail(path, limit);
  if (!tail) return Error{os_error(errno)};
  // A line cut in half at the front says less than none.
  if (const std::size_t nl = tail->find('\n'); nl != std::string::npos && nl < limit / 4) {
    // With a limit of 1000, a newline at offset 249 drops 250 bytes, while one at 250 or later
    // leaves the tail as it is, so a long first line costs at most a quarter of the limit.
    tail->erase(0, nl + 1);
  }
  const auto* data = reinterpret_cast<const std::uint8_t*>(tail->data());
  return storage::write_file_atomic(path, {data, tail->size()}, 0600);
}

std::string output_last_lines(const fs::path& path, std::size_t max_lines, std::size_t max_bytes) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) return {};
  const bool cut = static_cast<std::size_t>(st.st_size) > max_bytes;
  auto tail = read_tail(path, max_bytes);
  if (!tail) return {};
  std::string text = std::move(*tail);
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
  std::size_t start = text.size();
  // For three one-letter lines, 5 bytes with newlines at 1 and 3, and a `max_lines` of 2, start
  // goes from 5 to 3 to 1 and the result begins at 2.
  for (std::size_t lines = 0; lines < max_lines; ++lines) {
    // At 0, `start - 1` would wrap round and search the whole text again.
    const std::size_t nl = start == 0 ? std::string::npos : text.rfind('\n', start - 1);
    if (nl == std::string::npos) {
      start = 0;
      break;
    }
    start = nl;
  }
  if (start > 0) return text.substr(start + 1);
  // The first line was read from its middle: drop it unless it is all there is.
  if (const std::size_t nl = text.find('\n'); cut && nl != std::string::npos) text.erase(0, nl + 1);
  return text;
}

}  // namespace apps_manager
