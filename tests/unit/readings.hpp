// Monitor readings as the tray and the notifier receive them, for their unit tests.
#pragma once

#include <optional>
#include <string>

#include "monitors/connection_monitor.hpp"
#include "monitors/disk_monitor.hpp"
#include "monitors/update_checker.hpp"

namespace monitor_readings {

// A probe cycle ending in `state`, with the server's clock `drift_ms` off when it said.
inline connection_monitor::ConnectionPayload cycle(
    connection_monitor::ConnectionState state, std::optional<connection_monitor::Millis> drift_ms) {
  connection_monitor::ConnectionPayload p;
  p.state = state;
  p.http_status = state == connection_monitor::ConnectionState::Online
                      ? std::optional<std::uint16_t>(200)
                      : std::nullopt;
  p.check_at_ms = 1765800000000;  // 2025-12-15 12:00:00 UTC
  if (drift_ms) {
    p.server_time_ms = p.check_at_ms + *drift_ms;
    p.drift_ms = drift_ms;
  }
  return p;
}

inline disk_monitor::DiskPayload disk(bool low) {
  return {.mount_point = "/srv/data",
          .available_bytes = low ? 3000000000ULL : 400000000000ULL,
          .total_bytes = 500000000000ULL,
          .is_low = low,
          .checked_at_ms = 0};
}

inline update_checker::UpdateInfo release(std::string version) {
  update_checker::UpdateInfo info;
  info.version = std::move(version);
  info.current_version = "0.1.0";
  return info;
}

}  // namespace monitor_readings
