#include "common/runtime.hpp"

#include <condition_variable>
#include <deque>
#include <exception>
#include <mutex>
#include <string>
#include <system_error>
#include <thread>

#include "app_log/app_log.hpp"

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

// A task that throws must not end the process: the failure becomes a log line and the worker
// goes on with the next task.
void run_guarded(const std::function<void()>& task) {
  try {
    task();
  } catch (const std::exception& e) {
    app_log::write("ERROR", std::string("Background task failed (") + e.what() + ")");
  } catch (...) {
    app_log::write("ERROR", "Background task failed (unknown exception)");
  }
}

void work(const std::shared_ptr<Runtime::Pool>& pool) {
  std::unique_lock lock(pool->mutex);
  for (;;) {
    ++pool->idle;
    const auto ready = [&] { return pool->stopping || !pool->tasks.empty(); };
    // A worker that would stay anyway sleeps until there is work: an idle program wakes for
    // nothing.
    bool woken = true;
    if (pool->threads <= pool->core_threads)
      pool->wake.wait(lock, ready);
    else
      woken = pool->wake.wait_for(lock, pool->keep_alive, ready);
    --pool->idle;
    if (pool->stopping || (!woken && pool->threads > pool->core_threads)) break;
    if (pool->tasks.empty()) continue;
    auto task = std::move(pool->tasks.front());
    pool->tasks.pop_front();
    lock.unlock();
    run_guarded(task);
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
  std::string failure;
  {
    std::lock_guard lock(pool_->mutex);
    pool_->tasks.push_back(std::move(task));
    if (pool_->tasks.size() > pool_->idle) {
      try {
        std::thread([pool = pool_] { work(pool); }).detach();
        ++pool_->threads;
      } catch (const std::system_error& e) {
        // Out of threads: the task stays queued for the next worker that comes free.
        failure = e.what();
      }
    } else {
      pool_->wake.notify_one();
    }
  }
  if (!failure.empty()) app_log::write("ERROR", "Runtime: cannot start a worker (" + failure + ")");
}

std::size_t Runtime::thread_count() const {
  std::lock_guard lock(pool_->mutex);
  return pool_->threads;
}

}  // namespace runtime
