/*
 * Checks a health report from its inputs to its outputs: the metrics text in the Prometheus
 * format, the JSON with its status and warnings, and the metrics file on disk. Reports are built
 * up by value, as with_connection and with_disk take a report and return the extended one, while
 * the applications are set directly. The last tests cover when a new write is due and what
 * write_metrics leaves behind.
 */
#include "monitors/health_report.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "monitors/metrics_file.hpp"

namespace {

using connection_monitor::ConnectionPayload;
using connection_monitor::ConnectionState;
using health::HealthReport;

// Shared by the exposition and the warnings tests, so a value changed here shifts the expectations
// of both.
HealthReport sample() {
  HealthReport r;
  r.version = "0.1.0";
  ConnectionPayload p;
  p.state = ConnectionState::Offline;
  p.http_status = 503;
  // Milliseconds here, seconds with three decimals in the exposition: 1700000000250 becomes
  // 1700000000.250.
  p.checked_at_ms = 1700000000250;
  // Becomes 420.500 seconds in the exposition, and lies beyond the 300000 ms limit, so it also
  // raises the clock drift warning.
  p.drift_ms = 420500;
  r = health::with_connection(r, p);
  // The quotes in the mount point test the escaping: a label value gets a backslash before each
  // quote, while the warning shows the text as it is. The low flag is passed in, not worked out
  // from the 1024 free bytes.
  r = health::with_disk(r, disk_monitor::DiskPayload{"/data \"x\"", 1024, 4096, true, 0});
  health::AppHealth office;
  office.app = "office";
  office.installed = true;
  office.update_available = true;
  office.installed_version = "1.2.0";
  office.latest_version = "1.3.0";
  health::AppHealth pos;
  pos.app = "pos";
  pos.installer_failed = true;
  // The exposition lists the applications in this order.
  r.apps = {office, pos};
  r.self_update_available = true;
  return r;
}

TEST(HealthReport, ExpositionHasEverySeriesWithHelpTypeAndNoTimestamps) {
  // Compared as one string, so the order of the series and each HELP and TYPE line count. The
  // second application leaves its installed, update and version fields at their defaults and
  // appears only under vornhub_app_installer_failed.
  EXPECT_EQ(
      health::to_exposition(sample()),
      "# HELP vornhub_info The running program's version.\n"
      "# TYPE vornhub_info gauge\n"
      "vornhub_info{version=\"0.1.0\"} 1\n"
      "# HELP vornhub_online 1 when the last probe was answered with 200.\n"
      "# TYPE vornhub_online gauge\n"
      "vornhub_online 0\n"
      "# HELP vornhub_probe_http_status Status code of the last probe's answer.\n"
      "# TYPE vornhub_probe_http_status gauge\n"
      "vornhub_probe_http_status 503\n"
      "# HELP vornhub_clock_drift_seconds How far the local clock is off the probe server's.\n"
      "# TYPE vornhub_clock_drift_seconds gauge\n"
      "vornhub_clock_drift_seconds 420.500\n"
      "# HELP vornhub_last_probe_timestamp_seconds When the last probe ended.\n"
      "# TYPE vornhub_last_probe_timestamp_seconds gauge\n"
      "vornhub_last_probe_timestamp_seconds 1700000000.250\n"
      "# HELP vornhub_disk_available_bytes Bytes still free to the user on the data volume.\n"
      "# TYPE vornhub_disk_available_bytes gauge\n"
      "vornhub_disk_available_bytes{mount=\"/data \\\"x\\\"\"} 1024\n"
      "# HELP vornhub_disk_size_bytes Size of the data volume.\n"
      "# TYPE vornhub_disk_size_bytes gauge\n"
      "vornhub_disk_size_bytes{mount=\"/data \\\"x\\\"\"} 4096\n"
      "# HELP vornhub_disk_low 1 while less than 4 GiB are free on the data volume.\n"
      "# TYPE vornhub_disk_low gauge\n"
      "vornhub_disk_low{mount=\"/data \\\"x\\\"\"} 1\n"
      "# HELP vornhub_app_installed 1 when the managed application is installed.\n"
      "# TYPE vornhub_app_installed gauge\n"
      "vornhub_app_installed{app=\"office\"} 1\n"
      "# HELP vornhub_app_update_available 1 when a newer version of the application exists.\n"
      "# TYPE vornhub_app_update_available gauge\n"
      "vornhub_app_update_available{app=\"office\"} 1\n"
      "# HELP vornhub_app_version_info The installed and the latest version of the application.\n"
      "# TYPE vornhub_app_version_info gauge\n"
      "vornhub_app_version_info{app=\"office\",installed=\"1.2.0\",latest=\"1.3.0\"} 1\n"
      "# HELP vornhub_app_installer_failed 1 when the application's last installer ended badly.\n"
      "# TYPE vornhub_app_installer_failed gauge\n"
      "vornhub_app_installer_failed{app=\"office\"} 0\n"
      "vornhub_app_installer_failed{app=\"pos\"} 1\n"
      "# HELP vornhub_self_update_available 1 when a newer release of this program is published.\n"
      "# TYPE vornhub_self_update_available gauge\n"
      "vornhub_self_update_available 1\n");
}

TEST(HealthReport, SeriesWithoutAValueAreAbsent) {
  HealthReport r;
  r.version = "0.1.0";
  const auto text = health::to_exposition(r);
  // The last two entries are prefixes that cover a whole family of series. The search also runs
  // over the HELP and TYPE lines, so a series without a value must lose those as well.
  for (const char* absent :
       {"vornhub_probe_http_status", "vornhub_clock_drift_seconds",
        "vornhub_last_probe_timestamp_seconds", "vornhub_disk", "vornhub_app_"})
    EXPECT_EQ(text.find(absent), std::string::npos) << absent;
  // The online series is the exception: it is written as 0 even before any probe. The JSON below
  // still has status ok and no offline warning, so a report without a probe does not count as
  // offline there.
  EXPECT_NE(text.find("vornhub_online 0\n"), std::string::npos);
  EXPECT_EQ(
      health::to_json(r).dump(),
      R"({"status":"ok","warnings":[],"version":"0.1.0","online":false,"probeHttpStatus":null,)"
      R"("clockDriftSeconds":null,"lastProbeTimestampSeconds":null,"disks":[],"apps":[],)"
      R"("selfUpdateAvailable":false})");
}

TEST(HealthReport, WarningsAreOfflineDriftBeyondTheLimitDiskLowAndAFailedInstaller) {
  // The order of the warnings is fixed. The update waiting for the first application and the one
  // for this program raise none.
  EXPECT_EQ(health::warnings(sample()),
            (std::vector<std::string>{"offline", "clock drift", "disk low: /data \"x\"",
                                      "installer failed: pos"}));
  HealthReport calm;
  ConnectionPayload p;
  p.state = ConnectionState::Online;
  p.drift_ms = 300000;  // exactly the limit is no warning
  calm = health::with_connection(calm, p);
  EXPECT_TRUE(health::warnings(calm).empty());
  EXPECT_EQ(health::to_json(sample())["status"], "warning");
}

TEST(MetricsFile, WrittenOnChangeAtMostEveryTenSecondsAndAtLeastOnceAMinute) {
  using metrics_file::Clock;
  const Clock::time_point t0{};
  // The last write: its time and the text it wrote.
  const metrics_file::Writes written{t0, "a"};
  struct Case {
    int after_s;
    const char* text;
    bool due;
  };
  // Seconds since the write of "a", the text now, and whether a write is due. A changed text waits
  // for the tenth second, so "b" is held at 9 and due at 10; an unchanged one is repeated only at
  // 60, not at 59.
  for (const auto& c : std::vector<Case>{{0, "a", false},
                                         {9, "b", false},
                                         {10, "b", true},
                                         {10, "a", false},
                                         {59, "a", false},
                                         {60, "a", true}}) {
    EXPECT_EQ(metrics_file::due(written, c.text, t0 + std::chrono::seconds(c.after_s)), c.due)
        << c.after_s << " s, " << c.text;
  }
  // With nothing written yet there is no interval to wait for.
  EXPECT_TRUE(metrics_file::due({}, "a", t0));
}

TEST(MetricsFile, TheFileIsNamedForTheUserAndReadableByOthers) {
  // The process id keeps test runs at the same time out of each other's directory.
  const auto dir =
      std::filesystem::temp_directory_path() / ("vornhub-metrics-" + std::to_string(getpid()));
  std::filesystem::create_directories(dir);
  ASSERT_TRUE(metrics_file::write_metrics(dir, "vornhub_online 1\n"));
  // The user id in the name lets several users write into one directory without replacing each
  // other's file.
  const auto file = dir / ("vornhub-" + std::to_string(getuid()) + ".prom");
  struct stat st {};
  ASSERT_EQ(stat(file.c_str(), &st), 0);
  // The mask drops the file type bits. The comparison is exact, so a missing read bit for others
  // fails it, and so does an added write bit.
  EXPECT_EQ(st.st_mode & 0777, 0644u);
  std::ifstream in(file);
  std::stringstream text;
  text << in.rdbuf();
  EXPECT_EQ(text.str(), "vornhub_online 1\n");
  std::filesystem::remove_all(dir);
}

}  // namespace
