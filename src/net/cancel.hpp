// A switch that stops a running transfer from another thread. A transfer waiting for data is
// woken at once instead of noticing at its next poll.
#pragma once

#include <atomic>
#include <mutex>

namespace net {

class Cancel {
 public:
  Cancel() = default;
  Cancel(const Cancel&) = delete;
  Cancel& operator=(const Cancel&) = delete;

  // Stops the transfer now running under this switch, and every later one. Any thread.
  void cancel();
  bool cancelled() const { return cancelled_.load(std::memory_order_acquire); }

 private:
  friend class CancelScope;
  std::atomic<bool> cancelled_{false};
  std::mutex mutex_;
  void* multi_ = nullptr;  // the multi handle of the running transfer, to wake it
};

// Ties a transfer's multi handle to a switch while the transfer runs.
class CancelScope {
 public:
  CancelScope(Cancel* cancel, void* multi);
  ~CancelScope();
  CancelScope(const CancelScope&) = delete;
  CancelScope& operator=(const CancelScope&) = delete;

 private:
  Cancel* cancel_;
};

}  // namespace net
