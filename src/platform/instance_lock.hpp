// Single instance without a session bus: the first process of a user holds an exclusive lock on a
// file in a private directory and listens on a Unix socket beside it; a later process finds the
// lock taken and hands its arguments and working directory over that socket.
#pragma once

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "common/result.hpp"

namespace platform::instance_lock {

struct Handover {
  std::vector<std::string> argv;
  std::string cwd;
};

// Called on the listener's own thread for every hand-over from a process of the same user.
using Receiver = std::function<void(Handover)>;

// Holds the lock and serves hand-overs on a thread of its own until destroyed.
class Listener {
 public:
  Listener(int lock_fd, int socket_fd, Receiver receiver);
  ~Listener();
  Listener(const Listener&) = delete;
  Listener& operator=(const Listener&) = delete;

 private:
  void serve();
  int lock_fd_;
  int socket_fd_;
  int wake_[2] = {-1, -1};
  Receiver receiver_;
  std::atomic<bool> stopping_{false};
  std::thread thread_;
};

struct Claim {
  // Set when this process is the first: it holds the lock and serves hand-overs.
  std::unique_ptr<Listener> listener;
  // Otherwise this process has handed over; non-empty when the first never acknowledged.
  std::string problem;
};

// Takes the lock in `dir` (created owner-only if missing) or hands `mine` to its holder. Waits
// up to `timeout` for a holder that has not started listening yet, or that is ending.
Result<Claim> claim(const std::filesystem::path& dir, const Handover& mine, Receiver receiver,
                    std::chrono::milliseconds timeout);

// The wire form of a hand-over: a count, then each text (cwd first, then argv) with its length.
std::string encode(const Handover& handover);
Result<Handover> decode(std::string_view bytes);

inline constexpr const char* LOCK_FILE = "instance.lock";
inline constexpr const char* SOCKET_FILE = "instance.sock";

}  // namespace platform::instance_lock
