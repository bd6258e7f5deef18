// The logging service's own file. It mirrors the application log, so it is the user's alone: its
// directory 0700 and every file 0600, tightened when an earlier run or a looser umask left them
// wider, and never reached through a symbolic link planted in their place. Rotated by size:
// "name.log", then "name.1.log" up to "name.{max_files}.log".
#pragma once

#include <cstddef>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>

#include <spdlog/sinks/base_sink.h>

#include "common/result.hpp"

namespace logging {

class PrivateFileSink final : public spdlog::sinks::base_sink<std::mutex> {
 public:
  // Creates `dir` (its missing parents keep the umask's mode) and opens `name` in it for
  // appending. An error names the path when it is a symbolic link, belongs to another user or is
  // not a directory / regular file.
  static Result<std::shared_ptr<PrivateFileSink>> open(const std::filesystem::path& dir,
                                                       std::string name, std::size_t max_bytes,
                                                       std::size_t max_files);
  ~PrivateFileSink() override;
  PrivateFileSink(const PrivateFileSink&) = delete;
  PrivateFileSink& operator=(const PrivateFileSink&) = delete;

  // The name of the `index`th older file ("name.{index}.log"); `index` 0 is the current one.
  std::string file_name(std::size_t index) const;

 protected:
  void sink_it_(const spdlog::details::log_msg& msg) override;
  void flush_() override {}  // no user-space buffer

 private:
  PrivateFileSink(int dir_fd, std::string name, std::size_t max_bytes, std::size_t max_files);
  void rotate();

  int dir_fd_;
  int fd_ = -1;  // -1 once a rotation could not open a new file: records are then dropped
  std::string name_;
  std::size_t max_bytes_;
  std::size_t max_files_;
  std::size_t size_ = 0;
};

}  // namespace logging
