// The logging service: records of level Info and above go to standard output and to a
// size-limited, rotating file of the service's own. Until `init` runs, records reach standard
// output only.
#pragma once

#include <filesystem>
#include <string_view>

#include "common/result.hpp"

namespace logging {

enum class Level { Info, Warning, Error };

// Library name used as the first half of every target ("vornhub::app_log").
inline constexpr std::string_view LIBRARY = "vornhub";
inline constexpr std::string_view FILE_NAME = "vornhub-service.log";

// Adds the service's file in `log_dir` (private to the user, see logging_file.hpp). An error
// leaves the service on standard output alone.
Status init(const std::filesystem::path& log_dir);

void forward(Level level, std::string_view target, std::string_view message);

void flush();

}  // namespace logging
