/*
 * Implements the unit tests' host and temporary directories. Work for the main thread waits in a
 * queue until drain_until runs it on the calling thread, in the order it was posted.
 */
#include "test_host.hpp"

#include <cstdlib>
#include <thread>

Result<std::filesystem::path> TestHost::resolve_dir(host::Dir dir) const {
  if (!resolve_error.empty()) return Error{resolve_error};
  switch (dir) {
    case host::Dir::AppData:
    case host::Dir::AppLocalData:
      return root_ / "data";
    case host::Dir::AppCache:
      return root_ / "cache";
    case host::Dir::AppLog:
      break;
  }
  return root_ / "logs";
}

// Locked because events may come from worker threads.
void TestHost::emit(std::string_view event, const host::Json& payload) {
  std::lock_guard lock(mutex_);
  events.emplace_back(std::string(event), payload);
}

void TestHost::run_on_main(std::function<void()> fn) {
  std::lock_guard lock(mutex_);
  main_queue_.push_back(std::move(fn));
}

bool TestHost::drain_until(const std::function<bool()>& until, std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!until()) {
    std::function<void()> next;
    {
      std::lock_guard lock(mutex_);
      if (!main_queue_.empty()) {
        next = std::move(main_queue_.front());
        main_queue_.pop_front();
      }
    }
    // Runs with the lock released, since the task may itself post work or emit, and the mutex is
    // not recursive. The deadline is looked at just when the queue is empty.
    if (next) {
      next();
      continue;
    }
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

TempDir::TempDir() {
  std::string tmpl = (std::filesystem::temp_directory_path() / "vornhub-test.XXXXXX").string();
  // mkdtemp replaces the six X characters in place, hence the writable string.
  path = mkdtemp(tmpl.data());
}

TempDir::~TempDir() {
  // Taking an error code keeps a failed removal from throwing out of the destructor.
  std::error_code ec;
  std::filesystem::remove_all(path, ec);
}
