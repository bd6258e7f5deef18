// The machine's health as a chain's monitoring sees it: the values of the node_exporter text file
// and of `vornhub --status`, decided from the monitors' latest readings. Plain records and pure
// renderings; `collect_health` is the only part that reads shared state.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "common/host.hpp"
#include "monitors/connection_monitor.hpp"
#include "monitors/disk_monitor.hpp"

namespace health {

// Beyond this the Start page and the tray warn of the clock, and so does the health.
inline constexpr double DRIFT_LIMIT_SECONDS = 300.0;

struct DiskHealth {
  std::string mount;
  std::uint64_t available_bytes = 0;
  std::uint64_t size_bytes = 0;
  bool low = false;
};

struct AppHealth {
  std::string app;
  // Unknown until the application has been detected once since start.
  std::optional<bool> installed;
  bool update_available = false;
  std::string installed_version;
  std::string latest_version;
  bool installer_failed = false;  // the last installer ended badly
};

struct HealthReport {
  std::string version;
  connection_monitor::ConnectionState connection = connection_monitor::ConnectionState::Checking;
  std::optional<std::uint16_t> http_status;
  std::optional<double> clock_drift_seconds;
  std::optional<double> last_probe_seconds;  // end of the last probe, seconds since the epoch
  std::vector<DiskHealth> disks;
  std::vector<AppHealth> apps;
  bool self_update_available = false;
};

// One text per warning that holds: "offline", "clock drift", "disk low: {mount}",
// "installer failed: {app}".
std::vector<std::string> warnings(const HealthReport& report);

// The Prometheus text exposition format, with HELP and TYPE for each series and no timestamps.
std::string to_exposition(const HealthReport& report);

// The same values for `--status`, with "status" ("ok" or "warning") and the warnings first.
host::Json to_json(const HealthReport& report);

// From a connection result and a disk reading.
HealthReport with_connection(HealthReport report,
                             const connection_monitor::ConnectionPayload& payload);
HealthReport with_disk(HealthReport report, const std::optional<disk_monitor::DiskPayload>& disk);

// The report now: the connection store, `disk` (the caller's latest reading), each managed
// application's last detection and install state, and whether a self-update was found.
HealthReport collect_health(host::Host& host, const std::optional<disk_monitor::DiskPayload>& disk);

}  // namespace health
