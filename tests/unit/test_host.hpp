// A host for unit tests: directories under a temporary root, events recorded, main-thread work
// queued until the test drains it.
#pragma once

#include <unistd.h>

#include <cstdlib>
#include <deque>
#include <filesystem>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "common/host.hpp"

class TestHost : public host::Host {
 public:
  explicit TestHost(std::filesystem::path root) : root_(std::move(root)) {}

  Result<std::filesystem::path> resolve_dir(host::Dir dir) const override;
  void emit(std::string_view event, const host::Json& payload) override;
  void run_on_main(std::function<void()> fn) override;
  StateRegistry& state() override { return state_; }
  runtime::Runtime& runtime() override { return runtime_; }

  // Runs queued main-thread work until `until` holds or the time runs out.
  bool drain_until(const std::function<bool()>& until,
                   std::chrono::milliseconds limit = std::chrono::seconds(5));

  std::vector<std::pair<std::string, host::Json>> events;
  std::string resolve_error;  // when set, resolve_dir fails with it

 private:
  std::filesystem::path root_;
  StateRegistry state_;
  runtime::Runtime runtime_;
  std::mutex mutex_;
  std::deque<std::function<void()>> main_queue_;
};

// A fresh empty directory, removed with the object.
struct TempDir {
  TempDir();
  ~TempDir();
  std::filesystem::path path;
};

// A fresh cache directory for the installers' downloads, removed with the object.
struct DownloadCache {
  TempDir dir;
  const std::filesystem::path& path() const { return dir.path; }
  // The download folder inside it.
  std::filesystem::path private_dir() const { return dir.path / "downloads"; }
  // Names of the files in that folder.
  std::vector<std::string> files() const {
    std::vector<std::string> names;
    if (!std::filesystem::exists(private_dir())) return names;
    for (const auto& e : std::filesystem::directory_iterator(private_dir()))
      names.push_back(e.path().filename().string());
    return names;
  }
};
