// The database handle shared by the storage commands: a mutex over an optional open connection.
#pragma once

#include <atomic>
#include <exception>
#include <memory>
#include <mutex>

namespace storage {

struct DbConnection;  // defined by the database module

struct DbState {
  std::mutex mutex;
  std::shared_ptr<DbConnection> connection;  // empty until the database is opened
  // Set when a holder of the lock failed before finishing its work; the connection may be in a
  // half-changed state, so users refuse it until `db_open` replaces it.
  std::atomic<bool> poisoned{false};
};

// Holds the lock and marks the state poisoned when the holder leaves by an exception.
class DbLock {
 public:
  explicit DbLock(DbState& state)
      : state_(state), lock_(state.mutex), exceptions_(std::uncaught_exceptions()) {}
  ~DbLock() {
    if (std::uncaught_exceptions() > exceptions_) state_.poisoned = true;
  }
  DbLock(const DbLock&) = delete;
  DbLock& operator=(const DbLock&) = delete;

  bool poisoned() const { return state_.poisoned; }
  std::shared_ptr<DbConnection>& connection() { return state_.connection; }

 private:
  DbState& state_;
  std::unique_lock<std::mutex> lock_;
  int exceptions_;
};

}  // namespace storage
