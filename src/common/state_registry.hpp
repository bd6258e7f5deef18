// Shared state keyed by type: registered once per type, looked up by type from any thread.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <typeindex>
#include <unordered_map>

class StateRegistry {
 public:
  // A second value of one type is a programming error: stop at once rather than run on with
  // two owners of the same state.
  template <class T>
  std::shared_ptr<T> manage(std::shared_ptr<T> value) {
    std::lock_guard lock(mutex_);
    auto [it, inserted] = values_.emplace(std::type_index(typeid(T)), value);
    if (!inserted) {
      std::fprintf(stderr, "state for type %s is already managed\n", typeid(T).name());
      std::abort();
    }
    return value;
  }

  // Absence is a normal answer (null).
  template <class T>
  std::shared_ptr<T> get() const {
    std::lock_guard lock(mutex_);
    auto it = values_.find(std::type_index(typeid(T)));
    if (it == values_.end()) return nullptr;
    return std::static_pointer_cast<T>(it->second);
  }

 private:
  mutable std::mutex mutex_;
  std::unordered_map<std::type_index, std::shared_ptr<void>> values_;
};
