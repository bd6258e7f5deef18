#include "storage/private_dir.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace storage {
namespace {

// Parents keep the umask's mode; `dir` itself is 0700 whatever the umask. False with errno set
// when `dir` cannot be made.
bool make_dir(const std::filesystem::path& dir, std::error_code& parents) {
  if (dir.has_parent_path()) std::filesystem::create_directories(dir.parent_path(), parents);
  return ::mkdir(dir.c_str(), 0700) == 0 || errno == EEXIST;
}

}  // namespace

Status make_private_dir(const std::filesystem::path& dir) {
  std::error_code ec;
  const bool made = make_dir(dir, ec);
  if (ec) return Error{ec.message()};
  if (!made) return Error{std::strerror(errno)};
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

Status claim_private_dir(const std::filesystem::path& dir) {
  std::error_code ec;  // a parent that cannot be made shows as the directory's own error
  if (!make_dir(dir, ec)) {
    return Error{"cannot create " + dir.string() + ": " + std::strerror(errno)};
  }
  struct stat st {};
  if (::lstat(dir.c_str(), &st) != 0) {
    return Error{"cannot inspect " + dir.string() + ": " + std::strerror(errno)};
  }
  if (!S_ISDIR(st.st_mode) || st.st_uid != ::geteuid() || (st.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
    return Error{dir.string() + " is not a directory that only this user can write"};
  }
  return success();
}

}  // namespace storage
