// The database handle shared by the storage commands: a mutex over an optional open connection.
#pragma once

#include <memory>
#include <mutex>

namespace storage {

struct DbConnection;  // defined by the database module

struct DbState {
  std::mutex mutex;
  std::shared_ptr<DbConnection> connection;  // empty until the database is opened
};

}  // namespace storage
