#include "net/operation.hpp"

#include <condition_variable>
#include <map>
#include <mutex>
#include <thread>

namespace net {
namespace {

// One thread watches every running limit; a transfer past its limit has its cancellable cancelled,
// which wakes its blocking I/O at once.
class Deadlines {
 public:
  std::uint64_t add(std::chrono::steady_clock::time_point at, GCancellable* c,
                    std::atomic<bool>* fired) {
    std::lock_guard lock(mutex_);
    if (!started_) {
      started_ = true;
      std::thread([this] { run(); }).detach();
    }
    const std::uint64_t id = ++next_;
    entries_[id] = Entry{at, G_CANCELLABLE(g_object_ref(c)), fired};
    wake_.notify_one();
    return id;
  }

  void remove(std::uint64_t id) {
    GCancellable* c = nullptr;
    {
      std::lock_guard lock(mutex_);
      auto it = entries_.find(id);
      if (it == entries_.end()) return;
      c = it->second.cancellable;
      entries_.erase(it);
    }
    g_object_unref(c);
  }

 private:
  struct Entry {
    std::chrono::steady_clock::time_point at;
    GCancellable* cancellable;
    std::atomic<bool>* fired;
  };

  void run() {
    std::unique_lock lock(mutex_);
    for (;;) {
      auto next = std::chrono::steady_clock::time_point::max();
      const auto now = std::chrono::steady_clock::now();
      for (auto it = entries_.begin(); it != entries_.end();) {
        if (it->second.at <= now) {
          it->second.fired->store(true);
          g_cancellable_cancel(it->second.cancellable);
          g_object_unref(it->second.cancellable);
          it = entries_.erase(it);
        } else {
          next = std::min(next, it->second.at);
          ++it;
        }
      }
      if (next == std::chrono::steady_clock::time_point::max()) {
        wake_.wait(lock);
      } else {
        wake_.wait_until(lock, next);
      }
    }
  }

  std::mutex mutex_;
  std::condition_variable wake_;
  std::map<std::uint64_t, Entry> entries_;
  std::uint64_t next_ = 0;
  bool started_ = false;
};

Deadlines& deadlines() {
  static auto* d = new Deadlines();  // never destroyed: its thread outlives static destruction
  return *d;
}

void on_caller_cancel(GCancellable*, gpointer own) {
  g_cancellable_cancel(G_CANCELLABLE(own));
}

}  // namespace

Operation::Operation(Cancel* cancel) : cancel_(cancel), cancellable_(g_cancellable_new()) {
  if (cancel_ != nullptr) {
    // Runs at once when the switch is already off.
    linked_ = g_cancellable_connect(cancel_->cancellable(), G_CALLBACK(on_caller_cancel),
                                    cancellable_, nullptr);
  }
}

Operation::~Operation() {
  clear_limit();
  if (cancel_ != nullptr && linked_ != 0) {
    g_cancellable_disconnect(cancel_->cancellable(), linked_);
  }
  g_object_unref(cancellable_);
}

void Operation::limit(std::chrono::milliseconds limit) {
  clear_limit();
  if (limit.count() <= 0) return;
  deadline_ = deadlines().add(std::chrono::steady_clock::now() + limit, cancellable_, &timed_out_);
}

void Operation::clear_limit() {
  if (deadline_ != 0) deadlines().remove(deadline_);
  deadline_ = 0;
}

}  // namespace net
