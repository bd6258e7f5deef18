#include "storage/private_dir.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace storage {

Status make_private_dir(const std::filesystem::path& dir) {
  std::error_code ec;
  if (dir.has_parent_path()) std::filesystem::create_directories(dir.parent_path(), ec);
  if (ec) return Error{ec.message()};
  if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) {
    return Error{std::strerror(errno)};
  }
  // Through a descriptor, so the directory checked is the one changed.
  const int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return Error{std::strerror(errno)};
  struct stat st {};
  Status result = success();
  if (::fstat(fd, &st) != 0) {
    result = Error{std::strerror(errno)};
  } else if (st.st_uid == ::geteuid() && (st.st_mode & 07777) != 0700 && ::fchmod(fd, 0700) != 0) {
    result = Error{std::strerror(errno)};
  }
  ::close(fd);
  return result;
}

}  // namespace storage
