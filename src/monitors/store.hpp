// A shared monitor value: many readers or one writer, writers replace the whole value, and every
// holder copies and lets go at once, so no lock is ever held across I/O.
#pragma once

#include <cstdint>
#include <limits>
#include <mutex>
#include <shared_mutex>
#include <utility>

#include "app_log/app_log.hpp"

namespace monitors {

template <class T>
class Store {
 public:
  explicit Store(T initial) : value_(std::move(initial)) {}

  T get() const {
    std::shared_lock lock(mutex_);
    return value_;
  }

  void set(T value) {
    std::unique_lock lock(mutex_);
    value_ = std::move(value);
  }

 private:
  mutable std::shared_mutex mutex_;
  T value_;
};

using Millis = app_log::Millis;

// Milliseconds for a JSON number. Real values are far below 2^64; larger ones saturate rather
// than wrap.
inline std::uint64_t json_millis(Millis ms) {
  constexpr auto max = std::numeric_limits<std::uint64_t>::max();
  return ms > max ? max : static_cast<std::uint64_t>(ms);
}

inline Millis now_millis() {
  return app_log::unix_millis(std::chrono::system_clock::now());
}

}  // namespace monitors
