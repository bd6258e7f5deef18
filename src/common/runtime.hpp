// The asynchronous runtime: a worker pool that grows on demand. Network calls block a worker, so
// a task that never finishes must never hold back another one: whenever every worker is busy, a
// new task gets a new thread. Idle workers above the core count retire after a while.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>

namespace runtime {

class Runtime {
 public:
  explicit Runtime(std::size_t core_threads = 2,
                   std::chrono::milliseconds keep_alive = std::chrono::seconds(30));
  Runtime(const Runtime&) = delete;
  Runtime& operator=(const Runtime&) = delete;
  // Idle workers leave; a worker still inside a task finishes it and then leaves. Workers share
  // the pool's state, so nothing they touch goes away under them.
  ~Runtime();

  void spawn(std::function<void()> task);

  std::size_t thread_count() const;

  struct Pool;

 private:
  std::shared_ptr<Pool> pool_;
};

}  // namespace runtime
