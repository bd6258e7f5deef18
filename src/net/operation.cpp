#include "net/operation.hpp"

#include <sys/timerfd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <map>
#include <mutex>
#include <thread>

namespace net {
namespace {

// One thread watches every running limit; a transfer past its limit has its cancellable cancelled,
// which wakes its blocking I/O at once. It sleeps on a timer armed for the earliest limit, which
// setting or clearing a limit re-arms without waking it: a request that ends in time costs the
// watcher no wake-up at all.
class Deadlines {
 public:
  using TimePoint = std::chrono::steady_clock::time_point;

  std::uint64_t add(TimePoint at, GCancellable* c, std::atomic<bool>* fired) {
    std::lock_guard lock(mutex_);
    if (!started_) {
      started_ = true;
      timer_ = timerfd_create(CLOCK_MONOTONIC, TFD_CLOEXEC);
      std::thread([this] { run(); }).detach();
    }
    const std::uint64_t id = ++next_;
    entries_[id] = Entry{at, G_CANCELLABLE(g_object_ref(c)), fired};
    if (at < armed_) arm(at);
    return id;
  }

  void remove(std::uint64_t id) {
    GCancellable* c = nullptr;
    {
      std::lock_guard lock(mutex_);
      auto it = entries_.find(id);
      if (it == entries_.end()) return;
      c = it->second.cancellable;
      const bool earliest = it->second.at == armed_;
      entries_.erase(it);
      if (earliest) arm(earliest_entry());
    }
    g_object_unref(c);
  }

 private:
  struct Entry {
    TimePoint at;
    GCancellable* cancellable;
    std::atomic<bool>* fired;
  };

  TimePoint earliest_entry() const {
    TimePoint at = TimePoint::max();
    for (const auto& [id, entry] : entries_) at = std::min(at, entry.at);
    return at;
  }

  // The steady clock is the monotonic one; a time already past fires at once, none disarms.
  void arm(TimePoint at) {
    armed_ = at;
    itimerspec spec{};
    if (at != TimePoint::max()) {
      const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(at.time_since_epoch());
      spec.it_value.tv_sec = static_cast<time_t>(ns.count() / 1'000'000'000);
      spec.it_value.tv_nsec = static_cast<long>(ns.count() % 1'000'000'000);
      if (spec.it_value.tv_sec == 0 && spec.it_value.tv_nsec == 0) spec.it_value.tv_nsec = 1;
    }
    timerfd_settime(timer_, TFD_TIMER_ABSTIME, &spec, nullptr);
  }

  void run() {
    for (;;) {
      std::uint64_t expirations = 0;
      if (read(timer_, &expirations, sizeof expirations) < 0 && errno != EINTR) {
        // No timer (out of descriptors): watch by polling rather than never.
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
      }
      std::lock_guard lock(mutex_);
      const auto now = std::chrono::steady_clock::now();
      for (auto it = entries_.begin(); it != entries_.end();) {
        if (it->second.at <= now) {
          it->second.fired->store(true);
          g_cancellable_cancel(it->second.cancellable);
          g_object_unref(it->second.cancellable);
          it = entries_.erase(it);
        } else {
          ++it;
        }
      }
      arm(earliest_entry());
    }
  }

  std::mutex mutex_;
  std::map<std::uint64_t, Entry> entries_;
  std::uint64_t next_ = 0;
  bool started_ = false;
  int timer_ = -1;
  TimePoint armed_ = TimePoint::max();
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
