/*
 * Replaces a file's whole content by building the new version under a random sibling name and
 * renaming it over the target, so whoever opens the path gets the old content or the new, not a
 * mix. Mode and bytes go in first, then the file sync, the close and the rename, with the
 * directory sync last. A failed step up to the rename removes the temporary name; a failed
 * directory sync is reported with the new file already in place.
 */
#include "storage/atomic_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "storage/secure_bytes.hpp"

namespace storage {
namespace {

std::string errno_text(const std::string& what) {
  return what + ": " + std::strerror(errno);
}

std::string random_suffix() {
  static constexpr char ALPHABET[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  std::uint8_t r[6];
  // Empty means the random source failed. Otherwise each byte picks a letter or digit: 200 % 62 =
  // 14 gives 'O'.
  if (!os_random(r)) return {};
  std::string s;
  for (auto b : r) s.push_back(ALPHABET[b % 62]);
  return s;
}

}  // namespace

bool path_exists(const std::filesystem::path& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0;
}

Status write_file_atomic(const std::filesystem::path& path, std::span<const std::uint8_t> bytes,
                         mode_t mode, Sync sync) {
  int fd = -1;
  std::string tmp;
  for (int attempt = 0; attempt < 16 && fd < 0; ++attempt) {
    const std::string suffix = random_suffix();
    if (suffix.empty()) return Error{"no random source"};
    tmp = path.string() + "." + suffix;
    fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, mode);
    // Only a name already taken earns another try with a new suffix.
    if (fd < 0 && errno != EEXIST) return Error{errno_text("cannot create " + tmp)};
  }
  if (fd < 0) return Error{"cannot create a temporary file beside " + path.string()};

  auto fail = [&](const std::string& what) -> Status {
    // The message is built first, because close and unlink may overwrite errno.
    Error e{errno_text(what)};
    ::close(fd);
    ::unlink(tmp.c_str());
    return e;
  };
  // The creation mode passed through the umask; the file must have exactly `mode`.
  if (::fchmod(fd, mode) != 0) return fail("cannot set the mode of " + tmp);
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail("cannot write " + tmp);
    }
    // A write may take fewer bytes than asked, so the next one starts where it stopped.
    done += static_cast<std::size_t>(n);
  }
  if (sync == Sync::Durable && ::fsync(fd) != 0) return fail("cannot sync " + tmp);
  if (::close(fd) != 0) {
    // `fail` would close fd a second time, and that number may already belong to another thread's
    // file.
    Error e{errno_text("cannot close " + tmp)};
    ::unlink(tmp.c_str());
    return e;
  }
  if (::rename(tmp.c_str(), path.c_str()) != 0) {
    Error e{errno_text("cannot rename " + tmp + " to " + path.string())};
    ::unlink(tmp.c_str());
    return e;
  }
  if (sync == Sync::ReplaceOnly) return success();
  const auto dir = path.has_parent_path() ? path.parent_path() : std::filesystem::path(".");
  const int dfd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dfd >= 0) {
    const int rc = ::fsync(dfd);
    ::close(dfd);
    if (rc != 0) return Error{errno_text("cannot sync " + dir.string())};
  }
  return success();
}

}  // namespace storage
