/*
 * Wraps the file calls of the program it is linked into: each wrapper makes the real call, then
 * passes its result, and whether it touched the watched folder, to counted, which may end the
 * process before the caller sees the result. watch sets the folder and the limit; mark zeroes the
 * count and arms the kill, so steps before the first mark are counted but never kill.
 */
#include "kill_at_step.hpp"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdarg>
#include <string>

extern "C" {
// With --wrap the linker sends calls of open to __wrap_open and resolves __real_open to the
// original, so a wrapper must call the __real_ name or it would call itself.
int __real_open(const char* path, int flags, ...);
int __real_open64(const char* path, int flags, ...);
ssize_t __real_write(int fd, const void* buf, size_t n);
ssize_t __real_pwrite64(int fd, const void* buf, size_t n, off64_t at);
int __real_ftruncate64(int fd, off64_t length);
int __real_rename(const char* from, const char* to);
int __real_unlink(const char* path);
int __real_fchmod(int fd, mode_t mode);
}

namespace kill_at_step {
namespace {

std::string watched;  // canonical, with a trailing slash; empty: nothing counted
long limit = 0;
std::atomic<long> count{0};
std::atomic<bool> armed{false};  // the kill counts from the first mark

bool under(const char* path) {
  // A plain text prefix: with "/tmp/d/" watched, "/tmp/d/x" matches, while "/tmp/dx" and the
  // folder itself do not. Relative paths do not match either.
  return !watched.empty() && path != nullptr && std::string(path).starts_with(watched);
}

// Finds the file behind a descriptor through its /proc link. readlink adds no terminating zero,
// hence the byte kept free for it.
bool fd_under(int fd) {
  char target[4096];
  const std::string link = "/proc/self/fd/" + std::to_string(fd);
  const ssize_t n = ::readlink(link.c_str(), target, sizeof target - 1);
  if (n <= 0) return false;
  target[n] = '\0';
  return under(target);
}

// Called after a call that succeeded and changed something under the folder.
void stepped() {
  // Each step gets its own number even when threads race, so one step at most equals the limit.
  if (const long n = ++count; armed && limit > 0 && n == limit) ::raise(SIGKILL);
}

template <class R>
R counted(R result, bool changes) {
  // A failed call returns -1 and is no step, as it left the files unchanged.
  if (result >= 0 && changes) stepped();
  return result;
}

mode_t mode_of(int flags, va_list args) {
  return (flags & (O_CREAT | O_TMPFILE)) != 0 ? static_cast<mode_t>(va_arg(args, int)) : 0;
}

constexpr int CHANGING = O_CREAT | O_TRUNC;

}  // namespace

void watch(const std::filesystem::path& dir, long kill_after) {
  // weakly_canonical accepts a folder that does not exist yet and resolves links in the part that
  // does, which matches the resolved paths /proc reports.
  watched = std::filesystem::weakly_canonical(dir).string() + "/";
  limit = kill_after;
  count = 0;
}

void mark() {
  // Zeroed before arming, so earlier steps cannot add up to the limit once the kill is live.
  count = 0;
  armed = true;
}

long steps() {
  return count.load();
}

}  // namespace kill_at_step

using kill_at_step::counted;
using kill_at_step::fd_under;
using kill_at_step::under;

extern "C" {

int __wrap_open(const char* path, int flags, ...) {
  va_list args;
  va_start(args, flags);
  const mode_t mode = kill_at_step::mode_of(flags, args);
  va_end(args);
  return counted(__real_open(path, flags, mode), (flags & kill_at_step::CHANGING) && under(path));
}

int __wrap_open64(const char* path, int flags, ...) {
  va_list args;
  va_start(args, flags);
  const mode_t mode = kill_at_step::mode_of(flags, args);
  va_end(args);
  return counted(__real_open64(path, flags, mode), (flags & kill_at_step::CHANGING) && under(path));
}

ssize_t __wrap_write(int fd, const void* buf, size_t n) {
  return counted(__real_write(fd, buf, n), n > 0 && fd_under(fd));
}

ssize_t __wrap_pwrite64(int fd, const void* buf, size_t n, off64_t at) {
  return counted(__real_pwrite64(fd, buf, n, at), n > 0 && fd_under(fd));
}

int __wrap_ftruncate64(int fd, off64_t length) {
  return counted(__real_ftruncate64(fd, length), fd_under(fd));
}

int __wrap_rename(const char* from, const char* to) {
  // Moving a file into, out of or within the folder is one step.
  const bool mine = under(from) || under(to);
  return counted(__real_rename(from, to), mine);
}

int __wrap_unlink(const char* path) {
  return counted(__real_unlink(path), under(path));
}

int __wrap_fchmod(int fd, mode_t mode) {
  return counted(__real_fchmod(fd, mode), fd_under(fd));
}

}  // extern "C"
