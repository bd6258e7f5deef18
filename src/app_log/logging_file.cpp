#include "app_log/logging_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <system_error>

namespace logging {
namespace {

std::string os_error(const std::string& what) {
  if (errno == ELOOP) return what + " is a symbolic link, which is not followed";
  return what + ": " + std::strerror(errno);
}

// Refuses what is not ours or not of the expected kind; tightens what is ours but wider.
Status keep_private(int fd, mode_t kind, mode_t mode, const std::string& what) {
  struct stat st {};
  if (::fstat(fd, &st) != 0) return Error{os_error(what)};
  if ((st.st_mode & S_IFMT) != kind) {
    return Error{what + (kind == S_IFDIR ? " is not a directory" : " is not a regular file")};
  }
  if (st.st_uid != ::geteuid()) return Error{what + " belongs to another user"};
  if ((st.st_mode & 07777) != mode && ::fchmod(fd, mode) != 0) return Error{os_error(what)};
  return success();
}

Result<int> open_private_dir(const std::filesystem::path& dir) {
  std::error_code ec;
  if (dir.has_parent_path()) std::filesystem::create_directories(dir.parent_path(), ec);
  if (ec) return Error{dir.parent_path().string() + ": " + ec.message()};
  if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) return Error{os_error(dir.string())};
  const int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) {
    // A link to a directory fails as "not a directory": say what it is.
    struct stat st {};
    if (errno == ENOTDIR && ::lstat(dir.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) errno = ELOOP;
    return Error{os_error(dir.string())};
  }
  if (auto kept = keep_private(fd, S_IFDIR, 0700, dir.string()); !kept) {
    ::close(fd);
    return Error{kept.error()};
  }
  return fd;
}

// Non-blocking, so a FIFO planted in the file's place cannot hold the program at its start.
Result<int> open_private_file(int dir_fd, const std::string& name, int flags,
                              const std::string& shown) {
  const int fd = ::openat(dir_fd, name.c_str(), flags | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0600);
  if (fd < 0) return Error{os_error(shown)};
  if (auto kept = keep_private(fd, S_IFREG, 0600, shown); !kept) {
    ::close(fd);
    return Error{kept.error()};
  }
  return fd;
}

}  // namespace

PrivateFileSink::PrivateFileSink(int dir_fd, std::string name, std::size_t max_bytes,
                                 std::size_t max_files)
    : dir_fd_(dir_fd), name_(std::move(name)), max_bytes_(max_bytes), max_files_(max_files) {}

PrivateFileSink::~PrivateFileSink() {
  if (fd_ >= 0) ::close(fd_);
  ::close(dir_fd_);
}

Result<std::shared_ptr<PrivateFileSink>> PrivateFileSink::open(const std::filesystem::path& dir,
                                                               std::string name,
                                                               std::size_t max_bytes,
                                                               std::size_t max_files) {
  auto dir_fd = open_private_dir(dir);
  if (!dir_fd) return Error{dir_fd.error()};
  std::shared_ptr<PrivateFileSink> sink(
      new PrivateFileSink(*dir_fd, std::move(name), max_bytes, max_files));
  auto fd = open_private_file(sink->dir_fd_, sink->name_, O_WRONLY | O_APPEND | O_CREAT,
                              (dir / sink->name_).string());
  if (!fd) return Error{fd.error()};
  sink->fd_ = *fd;
  struct stat st {};
  if (::fstat(sink->fd_, &st) == 0) sink->size_ = static_cast<std::size_t>(st.st_size);
  // Older files an earlier version left readable to all are tightened too; a missing one or one
  // that is not ours is left as it is.
  for (std::size_t i = 1; i <= max_files; ++i) {
    const auto name_i = sink->file_name(i);
    if (auto old = open_private_file(sink->dir_fd_, name_i, O_RDONLY, name_i)) ::close(*old);
  }
  return sink;
}

std::string PrivateFileSink::file_name(std::size_t index) const {
  if (index == 0) return name_;
  const auto dot = name_.rfind('.');
  const auto stem = dot == std::string::npos || dot == 0 ? name_ : name_.substr(0, dot);
  const auto ext = stem.size() == name_.size() ? std::string() : name_.substr(dot);
  return stem + "." + std::to_string(index) + ext;
}

void PrivateFileSink::rotate() {
  ::close(fd_);
  fd_ = -1;
  // Renamed inside the directory we hold open: a link among the old files moves as a link.
  for (std::size_t i = max_files_; i > 0; --i) {
    (void)::renameat(dir_fd_, file_name(i - 1).c_str(), dir_fd_, file_name(i).c_str());
  }
  if (auto fd = open_private_file(dir_fd_, name_, O_WRONLY | O_APPEND | O_CREAT | O_TRUNC, name_)) {
    fd_ = *fd;
    size_ = 0;
  }
}

void PrivateFileSink::sink_it_(const spdlog::details::log_msg& msg) {
  spdlog::memory_buf_t line;
  formatter_->format(msg, line);
  if (fd_ >= 0 && size_ > 0 && size_ + line.size() > max_bytes_) rotate();
  if (fd_ < 0) return;
  const char* data = line.data();
  std::size_t left = line.size();
  while (left > 0) {
    const ssize_t n = ::write(fd_, data, left);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;  // a full disk loses the record, as with any other output
    data += n;
    left -= static_cast<std::size_t>(n);
    size_ += static_cast<std::size_t>(n);
  }
}

}  // namespace logging
