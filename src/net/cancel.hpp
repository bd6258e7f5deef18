// A switch that stops a running transfer from another thread. A transfer waiting for data is
// woken at once instead of noticing at its next poll.
#pragma once

#include <atomic>

typedef struct _GCancellable GCancellable;

namespace net {

class Cancel {
 public:
  Cancel();
  ~Cancel();
  Cancel(const Cancel&) = delete;
  Cancel& operator=(const Cancel&) = delete;

  // Stops the transfer now running under this switch, and every later one. Any thread.
  void cancel();
  bool cancelled() const { return cancelled_.load(std::memory_order_acquire); }

  // For net/ itself: the GIO cancellable the transfer's I/O waits on.
  GCancellable* cancellable() const { return cancellable_; }

 private:
  std::atomic<bool> cancelled_{false};
  GCancellable* cancellable_;
};

}  // namespace net
