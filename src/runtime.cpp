/*
 * Runs queued tasks on detached threads, starting one when tasks outnumber idle threads and
 * letting those above the core count end after an idle wait. Workers share ownership of the pool,
 * so its state outlives the Runtime until the last one leaves.
 */
#include "runtime.hpp"

#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

namespace runtime {

struct Runtime::Pool {
  std::mutex mutex;
  std::condition_variable wake;
  std::deque<std::function<void()>> tasks;
  std::size_t threads = 0;
  std::size_t idle = 0;
  std::size_t core_threads = 0;
  std::chrono::milliseconds keep_alive{0};
  bool stopping = false;
};

namespace {

void work(const std::shared_ptr<Runtime::Pool>& pool) {
  std::unique_lock lock(pool->mutex);
  for (;;) {
    ++pool->idle;
    const bool woken = pool->wake.wait_for(lock, pool->keep_alive,
                                           [&] { return pool->stopping || !pool->tasks.empty(); });
    --pool->idle;
    // Stopping ends a worker even with tasks still queued. A wait that timed out on an empty queue
    // ends it only above the core count.
    if (pool->stopping || (!woken && pool->threads > pool->core_threads)) break;
    if (pool->tasks.empty()) continue;
    auto task = std::move(pool->tasks.front());
    pool->tasks.pop_front();
    lock.unlock();
    task();
    task = nullptr;  // release captures outside the lock
    lock.lock();
  }
  --pool->threads;
}

}  // namespace

Runtime::Runtime(std::size_t core_threads, std::chrono::milliseconds keep_alive)
    : pool_(std::make_shared<Pool>()) {
  pool_->core_threads = core_threads;
  pool_->keep_alive = keep_alive;
}

Runtime::~Runtime() {
  std::lock_guard lock(pool_->mutex);
  pool_->stopping = true;
  pool_->wake.notify_all();
}

void Runtime::spawn(std::function<void()> task) {
  std::lock_guard lock(pool_->mutex);
  pool_->tasks.push_back(std::move(task));
  // With one idle worker, the first task gives 1 > 1 and only wakes it; a second queued before it
  // wakes gives 2 > 1 and starts a thread.
  if (pool_->tasks.size() > pool_->idle) {
    ++pool_->threads;
    std::thread([pool = pool_] { work(pool); }).detach();
  } else {
    pool_->wake.notify_one();
  }
}

std::size_t Runtime::thread_count() const {
  std::lock_guard lock(pool_->mutex);
  return pool_->threads;
}

}  // namespace runtime
