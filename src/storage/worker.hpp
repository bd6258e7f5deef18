// The storage worker: one thread that runs the storage commands one at a time, in arrival order,
// so a slow key derivation never blocks the window and two opens never race.
#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

namespace storage {

class Worker {
 public:
  Worker();
  ~Worker();  // finishes the queued work, then joins
  Worker(const Worker&) = delete;
  Worker& operator=(const Worker&) = delete;

  void post(std::function<void()> task);

 private:
  void loop();

  std::mutex mutex_;
  std::condition_variable cv_;
  std::deque<std::function<void()>> queue_;
  bool stopping_ = false;
  std::thread thread_;
};

}  // namespace storage
