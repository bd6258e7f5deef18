#include "platform/instance_lock.hpp"

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>

#include "storage/private_dir.hpp"

namespace platform::instance_lock {
namespace fs = std::filesystem;
namespace {

using Clock = std::chrono::steady_clock;

// Far above what the kernel lets a command line be; a peer cannot make us hold more.
constexpr std::size_t MAX_MESSAGE = 8u << 20;
constexpr auto RETRY_PAUSE = std::chrono::milliseconds(10);
// A peer must be done with its whole hand-over within this, however it paces its bytes.
constexpr int PEER_TIMEOUT_MS = 5000;
constexpr char ACK = 1;

std::string errno_text(const std::string& what) {
  return what + ": " + std::strerror(errno);
}

class Fd {
 public:
  explicit Fd(int fd = -1) : fd_(fd) {}
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  void reset(int fd) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = fd;
  }
  int get() const { return fd_; }
  int release() {
    const int fd = fd_;
    fd_ = -1;
    return fd;
  }

 private:
  int fd_;
};

// A socket address for `dir`/SOCKET_FILE. The address holds at most 107 bytes of path; a longer
// directory is reached through a descriptor of its own.
struct SocketAddress {
  sockaddr_un addr{};
  Fd dir;
  std::string shown;
};

Result<std::unique_ptr<SocketAddress>> socket_address(const fs::path& dir) {
  auto out = std::make_unique<SocketAddress>();
  out->shown = (dir / SOCKET_FILE).string();
  std::string path = out->shown;
  if (path.size() >= sizeof out->addr.sun_path) {
    out->dir.reset(::open(dir.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    if (out->dir.get() < 0) return Error{errno_text("cannot open " + dir.string())};
    path = "/proc/self/fd/" + std::to_string(out->dir.get()) + "/" + SOCKET_FILE;
  }
  out->addr.sun_family = AF_UNIX;
  std::memcpy(out->addr.sun_path, path.c_str(), path.size() + 1);
  return out;
}

const sockaddr* as_sockaddr(const SocketAddress& a) {
  return reinterpret_cast<const sockaddr*>(&a.addr);
}

bool peer_is_this_user(int fd) {
  ucred cred{};
  socklen_t len = sizeof cred;
  return ::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) == 0 && cred.uid == ::geteuid();
}

void set_timeouts(int fd, int ms) {
  timeval tv{ms / 1000, static_cast<suseconds_t>((ms % 1000) * 1000)};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
}

bool send_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

// Reads until the peer closes its side; false on an error, an oversized message or when the
// deadline passes. The deadline is for the whole message: a peer that sends a byte now and then
// would otherwise restart a per-read limit forever.
bool receive_all(int fd, std::string& out, Clock::time_point deadline) {
  char buffer[16384];
  for (;;) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (left <= 0) return false;
    pollfd in{fd, POLLIN, 0};
    const int ready = ::poll(&in, 1, static_cast<int>(left));
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) return false;
    const ssize_t n = ::recv(fd, buffer, sizeof buffer, MSG_DONTWAIT);
    if (n == 0) return true;
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    if (n < 0) return false;
    out.append(buffer, static_cast<std::size_t>(n));
    if (out.size() > MAX_MESSAGE) return false;
  }
}

enum class Sent { NotListening, Done };

// One attempt to reach the holder. `problem` is set when the holder was reached but the exchange
// did not complete.
Sent try_hand_over(const SocketAddress& where, const std::string& message, int timeout_ms,
                   std::string& problem) {
  Fd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (fd.get() < 0) {
    problem = errno_text("cannot create a socket");
    return Sent::NotListening;
  }
  if (::connect(fd.get(), as_sockaddr(where), sizeof where.addr) != 0) {
    problem = errno_text("cannot reach " + where.shown);
    return Sent::NotListening;
  }
  problem.clear();
  if (!peer_is_this_user(fd.get())) {
    problem = where.shown + " belongs to another user";
    return Sent::Done;
  }
  set_timeouts(fd.get(), timeout_ms);
  char answer = 0;
  if (!send_all(fd.get(), message) || ::shutdown(fd.get(), SHUT_WR) != 0 ||
      ::recv(fd.get(), &answer, 1, 0) != 1 || answer != ACK) {
    problem = "the running instance did not acknowledge the hand-over";
  }
  return Sent::Done;
}

void put_u32(std::string& out, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xff));
}

bool take_u32(std::string_view& in, std::uint32_t& v) {
  if (in.size() < 4) return false;
  v = 0;
  for (int i = 0; i < 4; ++i) v |= std::uint32_t{static_cast<unsigned char>(in[i])} << (8 * i);
  in.remove_prefix(4);
  return true;
}

}  // namespace

std::string encode(const Handover& handover) {
  std::string out;
  put_u32(out, static_cast<std::uint32_t>(handover.argv.size() + 1));
  auto put_text = [&out](const std::string& s) {
    put_u32(out, static_cast<std::uint32_t>(s.size()));
    out += s;
  };
  put_text(handover.cwd);
  for (const auto& a : handover.argv) put_text(a);
  return out;
}

Result<Handover> decode(std::string_view in) {
  const Error malformed{"malformed hand-over"};
  std::uint32_t count = 0;
  // Every text takes at least its four length bytes, which bounds the count by the input.
  if (!take_u32(in, count) || count == 0 || count > in.size() / 4) return malformed;
  Handover out;
  for (std::uint32_t i = 0; i < count; ++i) {
    std::uint32_t size = 0;
    if (!take_u32(in, size) || size > in.size()) return malformed;
    std::string text(in.substr(0, size));
    in.remove_prefix(size);
    if (i == 0)
      out.cwd = std::move(text);
    else
      out.argv.push_back(std::move(text));
  }
  if (!in.empty()) return malformed;
  return out;
}

Listener::Listener(int lock_fd, int socket_fd, Receiver receiver)
    : lock_fd_(lock_fd), socket_fd_(socket_fd), receiver_(std::move(receiver)) {
  if (::pipe2(wake_, O_CLOEXEC) != 0) wake_[0] = wake_[1] = -1;
  thread_ = std::thread([this] { serve(); });
}

Listener::~Listener() {
  stopping_ = true;
  if (wake_[1] >= 0) {
    const char byte = 0;
    [[maybe_unused]] const ssize_t n = ::write(wake_[1], &byte, 1);
  }
  if (thread_.joinable()) thread_.join();
  for (const int fd : {wake_[0], wake_[1], socket_fd_, lock_fd_}) {
    if (fd >= 0) ::close(fd);
  }
}

void Listener::serve() {
  while (!stopping_) {
    pollfd fds[2] = {{socket_fd_, POLLIN, 0}, {wake_[0], POLLIN, 0}};
    const int ready = ::poll(fds, wake_[0] >= 0 ? 2 : 1, -1);
    if (stopping_) return;
    if (ready < 0) {
      if (errno != EINTR) std::this_thread::sleep_for(RETRY_PAUSE);
      continue;
    }
    if ((fds[0].revents & POLLIN) == 0) continue;
    Fd conn(::accept4(socket_fd_, nullptr, nullptr, SOCK_CLOEXEC));
    if (conn.get() < 0) {
      // Out of descriptors and the like: do not spin on a socket that stays readable.
      if (errno != EINTR && errno != ECONNABORTED) std::this_thread::sleep_for(RETRY_PAUSE);
      continue;
    }
    if (!peer_is_this_user(conn.get())) continue;
    const auto deadline = Clock::now() + std::chrono::milliseconds(PEER_TIMEOUT_MS);
    set_timeouts(conn.get(), PEER_TIMEOUT_MS);
    std::string bytes;
    if (!receive_all(conn.get(), bytes, deadline)) continue;
    auto handover = decode(bytes);
    if (!handover) continue;
    if (receiver_) receiver_(std::move(*handover));
    send_all(conn.get(), std::string_view(&ACK, 1));
  }
}

Result<Claim> claim(const fs::path& dir, const Handover& mine, Receiver receiver,
                    std::chrono::milliseconds timeout) {
  // The lock and the socket are only as safe as their directory: another user must not be able
  // to stand in for the first instance.
  if (auto made = storage::claim_private_dir(dir); !made) return Error{made.error()};
  const fs::path lock_path = dir / LOCK_FILE;
  // Close-on-exec: an installer we start must not keep the lock after we end.
  Fd lock(::open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600));
  if (lock.get() < 0) return Error{errno_text("cannot open " + lock_path.string())};
  auto where = socket_address(dir);
  if (!where) return Error{where.error()};
  const std::string message = encode(mine);
  const auto deadline = Clock::now() + timeout;
  const int exchange_ms = static_cast<int>(timeout.count());
  std::string problem;
  // The holder may not be listening yet, or may be ending: try both until one works.
  for (;;) {
    if (::flock(lock.get(), LOCK_EX | LOCK_NB) == 0) {
      // We hold the lock, so any socket file left here belongs to an instance that has ended.
      ::unlink((*where)->addr.sun_path);
      Fd sock(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
      if (sock.get() < 0) return Error{errno_text("cannot create a socket")};
      if (::bind(sock.get(), as_sockaddr(**where), sizeof(*where)->addr) != 0 ||
          ::listen(sock.get(), 16) != 0) {
        return Error{errno_text("cannot listen on " + (*where)->shown)};
      }
      Claim first;
      first.listener =
          std::make_unique<Listener>(lock.release(), sock.release(), std::move(receiver));
      return first;
    }
    if (errno != EWOULDBLOCK && errno != EINTR) {
      return Error{errno_text("cannot lock " + lock_path.string())};
    }
    if (try_hand_over(**where, message, exchange_ms, problem) == Sent::Done) {
      return Claim{nullptr, problem};
    }
    if (Clock::now() >= deadline) {
      return Claim{nullptr, "another instance holds " + lock_path.string() +
                                " but does not listen (" + problem + ")"};
    }
    std::this_thread::sleep_for(RETRY_PAUSE);
  }
}

}  // namespace platform::instance_lock
