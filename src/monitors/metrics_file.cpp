/*
 * Keeps a text file of the machine's health up to date from one endless task, and builds the same
 * health on demand for a status query. Every tick gathers a report and renders it, while the
 * slower readings behind it, disk and applications, are refreshed on their own longer intervals.
 * The rendered text is compared with the last one written, and due decides whether it goes to
 * disk.
 */
#include "monitors/metrics_file.hpp"

#include <unistd.h>

#include <thread>

#include "app_log/app_log.hpp"
#include "apps_manager/catalogue.hpp"
#include "apps_manager/status.hpp"
#include "monitors/disk_monitor.hpp"
#include "monitors/health_report.hpp"
#include "storage/atomic_file.hpp"

namespace metrics_file {

// A changed text 4 s after the last write waits until 10 s have passed; an unchanged one waits for
// 60 s.
bool due(const Writes& writes, const std::string& text, Clock::time_point now) {
  if (!writes.last) return true;
  const auto since = now - *writes.last;
  if (since >= MAX_INTERVAL) return true;
  return text != writes.text && since >= MIN_INTERVAL;
}

std::string file_name(uid_t uid) {
  return "vornhub-" + std::to_string(uid) + ".prom";
}

Status write_metrics(const std::filesystem::path& dir, const std::string& text) {
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(text.data());
  return storage::write_file_atomic(dir / file_name(getuid()), {bytes, text.size()}, 0644);
}

void start_metrics_file(host::Host& host, std::filesystem::path dir) {
  host.runtime().spawn([&host, dir = std::move(dir)] {
    Writes writes;
    std::optional<Clock::time_point> disk_at, apps_at;
    std::optional<disk_monitor::DiskPayload> disk;
    std::string failure;
    for (;;) {
      const auto now = Clock::now();
      if (!apps_at || now - *apps_at >= APPS_INTERVAL) {
        // Set before the detection is started, so a slow one is not started again at each tick.
        apps_at = now;
        // Waits on the network: never in the way of the next write.
        host.runtime().spawn(
            [] { (void)apps_manager::get_apps_with_status(apps_manager::MANAGED_APPS); });
      }
      if (!disk_at || now - *disk_at >= MAX_INTERVAL) {
        disk_at = now;
        disk = disk_monitor::compute_disk_payload(host);
      }
      const std::string text = health::to_exposition(health::collect_health(host, disk));
      if (due(writes, text, now)) {
        if (auto written = write_metrics(dir, text); written) {
          // Recorded only on success: after a failure this still describes the last good write, so
          // a changed text stays due and is tried again at the next tick.
          writes = {now, text};
          if (!failure.empty()) app_log::write("INFO", "Metrics: written again in " + dir.string());
          failure.clear();
        } else if (written.error() != failure) {
          // Once per kind of failure, not every tick.
          failure = written.error();
          app_log::write("WARN", "Metrics: cannot write in " + dir.string() + ": " + failure);
        }
      }
      std::this_thread::sleep_for(TICK);
    }
  });
}

std::pair<std::string, bool> status_answer(host::Host& host) {
  const auto report = health::collect_health(host, disk_monitor::compute_disk_payload(host));
  return {health::to_json(report).dump(2), !health::warnings(report).empty()};
}

}  // namespace metrics_file
