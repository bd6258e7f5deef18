// One transfer's GIO cancellable: cancelled by the caller's switch, or when a time limit runs out.
// libsoup has no limit on a whole transfer, only on a quiet socket; this is the whole one.
#pragma once

#include <gio/gio.h>

#include <atomic>
#include <chrono>
#include <cstdint>

#include "net/cancel.hpp"

namespace net {

class Operation {
 public:
  explicit Operation(Cancel* cancel = nullptr);
  ~Operation();
  Operation(const Operation&) = delete;
  Operation& operator=(const Operation&) = delete;

  // Cancels the operation `limit` from now; zero sets none. A later call replaces the earlier.
  void limit(std::chrono::milliseconds limit);
  void clear_limit();

  GCancellable* cancellable() const { return cancellable_; }
  bool timed_out() const { return timed_out_.load(); }
  bool cancelled_by_caller() const { return cancel_ != nullptr && cancel_->cancelled(); }

 private:
  Cancel* cancel_;
  GCancellable* cancellable_;
  gulong linked_ = 0;
  std::uint64_t deadline_ = 0;
  std::atomic<bool> timed_out_{false};
};

}  // namespace net
