/*
 * Gathers the latest known state of the connection, the data disk, the managed applications and
 * the program's own update into one report, and renders it as Prometheus text or as JSON.
 * Collecting starts from an empty report and adds what each source has; a source that is not
 * registered leaves the defaults. Nothing is probed here and the disk reading comes from the
 * caller, so a report is as old as its sources. Both renderers only read the finished report.
 */
#include "monitors/health_report.hpp"

#include <cstdio>

#include "apps_manager/catalogue.hpp"
#include "apps_manager/install_state.hpp"
#include "apps_manager/status.hpp"
#include "config/app_config.hpp"
#include "monitors/update_checker.hpp"

namespace health {
namespace {

using connection_monitor::ConnectionState;

// Label values may hold any text (a mount point): backslash, quote and line feed are escaped.
std::string label_value(std::string_view v) {
  // A raw quote would close the value early, and a raw line feed would end the sample and start a
  // bogus line.
  std::string out;
  for (char c : v) {
    if (c == '\\')
      out += "\\\\";
    else if (c == '"')
      out += "\\\"";
    else if (c == '\n')
      out += "\\n";
    else
      out += c;
  }
  return out;
}

std::string number(double v) {
  char buf[64];
  // Three decimals keep whole milliseconds, and %f does not switch to exponent form: 1.5 prints as
  // 1.500.
  std::snprintf(buf, sizeof buf, "%.3f", v);
  return buf;
}

// Appends in call order and does not check that a sample belongs to the family before it. Callers
// must announce a family and then write all its samples, because the format keeps the lines of one
// family together.
class Exposition {
 public:
  // The help text goes in unescaped, so it must hold no line feed or backslash; the callers pass
  // plain literals.
  void family(std::string_view name, std::string_view help) {
    out_ += "# HELP " + std::string(name) + " " + std::string(help) + "\n";
    out_ += "# TYPE " + std::string(name) + " gauge\n";
  }
  void sample(std::string_view name,
              std::initializer_list<std::pair<std::string_view, std::string_view>> labels,
              std::string_view value) {
    out_ += name;
    // Without labels the braces are left out: "vornhub_online 1", against
    // "vornhub_disk_low{mount="/"} 0".
    if (labels.size() > 0) {
      out_ += "{";
      bool first = true;
      for (const auto& [k, v] : labels) {
        if (!first) out_ += ",";
        first = false;
        out_ += std::string(k) + "=\"" + label_value(v) + "\"";
      }
      out_ += "}";
    }
    out_ += " " + std::string(value) + "\n";
  }
  // Moves the buffer out, so this must be the last call on the object.
  std::string take() { return std::move(out_); }

 private:
  std::string out_;
};

std::string_view flag(bool v) {
  return v ? "1" : "0";
}

}  // namespace

std::vector<std::string> warnings(const HealthReport& r) {
  std::vector<std::string> out;
  // A connection still being checked gives no warning, and neither does an unknown drift below.
  if (r.connection == ConnectionState::Offline) out.emplace_back("offline");
  if (r.clock_drift_seconds && *r.clock_drift_seconds > DRIFT_LIMIT_SECONDS)
    out.emplace_back("clock drift");
  for (const auto& d : r.disks)
    if (d.low) out.push_back("disk low: " + d.mount);
  for (const auto& a : r.apps)
    if (a.installer_failed) out.push_back("installer failed: " + a.app);
  return out;
}

std::string to_exposition(const HealthReport& r) {
  Exposition e;
  e.family("vornhub_info", "The running program's version.");
  // A sample's value must be a number, so the version travels in a label beside a constant 1.
  e.sample("vornhub_info", {{"version", r.version}}, "1");
  e.family("vornhub_online", "1 when the last probe was answered with 200.");
  // Before the first probe ends this is 0 as well, although no "offline" warning is raised then.
  e.sample("vornhub_online", {}, flag(r.connection == ConnectionState::Online));
  // An unknown reading leaves out its whole family; a 0 would pass for a real measurement.
  if (r.http_status) {
    e.family("vornhub_probe_http_status", "Status code of the last probe's answer.");
    e.sample("vornhub_probe_http_status", {}, std::to_string(*r.http_status));
  }
  if (r.clock_drift_seconds) {
    e.family("vornhub_clock_drift_seconds", "How far the local clock is off the probe server's.");
    e.sample("vornhub_clock_drift_seconds", {}, number(*r.clock_drift_seconds));
  }
  if (r.last_probe_seconds) {
    e.family("vornhub_last_probe_timestamp_seconds", "When the last probe ended.");
    e.sample("vornhub_last_probe_timestamp_seconds", {}, number(*r.last_probe_seconds));
  }
  if (!r.disks.empty()) {
    e.family("vornhub_disk_available_bytes", "Bytes still free to the user on the data volume.");
    for (const auto& d : r.disks)
      e.sample("vornhub_disk_available_bytes", {{"mount", d.mount}},
               std::to_string(d.available_bytes));
    // One loop for each family, not for each disk, keeps a family's samples under its own header.
    e.family("vornhub_disk_size_bytes", "Size of the data volume.");
    for (const auto& d : r.disks)
      e.sample("vornhub_disk_size_bytes", {{"mount", d.mount}}, std::to_string(d.size_bytes));
    e.family("vornhub_disk_low", "1 while less than 4 GiB are free on the data volume.");
    for (const auto& d : r.disks) e.sample("vornhub_disk_low", {{"mount", d.mount}}, flag(d.low));
  }
  // Headers are written only when at least one application has been detected, so no family stands
  // without samples. With two applications and one detected, each of the three families gets one
  // sample.
  bool any_known = false;
  for (const auto& a : r.apps) any_known = any_known || a.installed.has_value();
  if (any_known) {
    e.family("vornhub_app_installed", "1 when the managed application is installed.");
    for (const auto& a : r.apps)
      if (a.installed) e.sample("vornhub_app_installed", {{"app", a.app}}, flag(*a.installed));
    e.family("vornhub_app_update_available", "1 when a newer version of the application exists.");
    for (const auto& a : r.apps)
      if (a.installed)
        e.sample("vornhub_app_update_available", {{"app", a.app}}, flag(a.update_available));
    e.family("vornhub_app_version_info",
             "The installed and the latest version of the application.");
    for (const auto& a : r.apps)
      if (a.installed)
        e.sample("vornhub_app_version_info",
                 {{"app", a.app}, {"installed", a.installed_version}, {"latest", a.latest_version}},
                 "1");
  }
  // Installer failures are known without a detection, so this family covers every application in
  // the report.
  if (!r.apps.empty()) {
    e.family("vornhub_app_installer_failed",
             "1 when the application's last installer ended badly.");
    for (const auto& a : r.apps)
      e.sample("vornhub_app_installer_failed", {{"app", a.app}}, flag(a.installer_failed));
  }
  e.family("vornhub_self_update_available", "1 when a newer release of this program is published.");
  e.sample("vornhub_self_update_available", {}, flag(r.self_update_available));
  return e.take();
}

host::Json to_json(const HealthReport& r) {
  // Worked out once, so the status and the list of warnings cannot disagree.
  const auto found = warnings(r);
  host::Json disks = host::Json::array();
  for (const auto& d : r.disks)
    disks.push_back({{"mount", d.mount},
                     {"availableBytes", d.available_bytes},
                     {"sizeBytes", d.size_bytes},
                     {"low", d.low}});
  host::Json apps = host::Json::array();
  // A null "installed" means not detected, which must stay distinct from false, detected as
  // absent.
  for (const auto& a : r.apps)
    apps.push_back({{"app", a.app},
                    {"installed", a.installed ? host::Json(*a.installed) : host::Json(nullptr)},
                    {"updateAvailable", a.update_available},
                    {"installedVersion", a.installed_version},
                    {"latestVersion", a.latest_version},
                    {"installerFailed", a.installer_failed}});
  // Unknown readings stay in the object as null, whereas the text form drops them. The generic
  // parameter lets one lambda serve optionals of different types.
  auto or_null = [](const auto& v) { return v ? host::Json(*v) : host::Json(nullptr); };
  return host::Json{{"status", found.empty() ? "ok" : "warning"},
                    {"warnings", found},
                    {"version", r.version},
                    {"online", r.connection == ConnectionState::Online},
                    {"probeHttpStatus", or_null(r.http_status)},
                    {"clockDriftSeconds", or_null(r.clock_drift_seconds)},
                    {"lastProbeTimestampSeconds", or_null(r.last_probe_seconds)},
                    {"disks", disks},
                    {"apps", apps},
                    {"selfUpdateAvailable", r.self_update_available}};
}

HealthReport with_connection(HealthReport r, const connection_monitor::ConnectionPayload& p) {
  r.connection = p.state;
  r.http_status = p.http_status;
  // The report passed in may hold an earlier reading, which must not survive a payload without
  // one.
  r.clock_drift_seconds.reset();
  // Converted before dividing to keep the fraction: 2500 ms gives 2.5.
  if (p.drift_ms) r.clock_drift_seconds = static_cast<double>(*p.drift_ms) / 1000.0;
  r.last_probe_seconds.reset();
  // While checking, no probe has ended and the initial time of 0 would read as a probe in 1970.
  if (p.state != ConnectionState::Checking)
    r.last_probe_seconds = static_cast<double>(p.checked_at_ms) / 1000.0;
  return r;
}

HealthReport with_disk(HealthReport r, const std::optional<disk_monitor::DiskPayload>& disk) {
  // Replaces instead of adding, so the list holds one disk or none and a repeated call does not
  // list a mount twice.
  r.disks.clear();
  if (disk)
    r.disks.push_back({disk->mount_point, disk->available_bytes, disk->total_bytes, disk->is_low});
  return r;
}

HealthReport collect_health(host::Host& host,
                            const std::optional<disk_monitor::DiskPayload>& disk) {
  HealthReport r;
  r.version = std::string(config::VERSION);
  if (auto store = host.state().get<connection_monitor::ConnectionStore>())
    r = with_connection(std::move(r), store->get());
  r = with_disk(std::move(r), disk);
  for (const auto& app : apps_manager::MANAGED_APPS) {
    AppHealth a;
    a.app = app.id;
    // Without a status, "installed" keeps no value, which both renderers treat as unknown.
    if (auto status = apps_manager::last_status(app.id)) {
      a.installed = status->installed;
      a.update_available = status->update_available;
      // As people read them, not the forms compared.
      a.installed_version =
          status->installed_version_label.value_or(status->installed_version_number.value_or(""));
      // The label wins over the number; with neither, the text is empty and the sample still
      // carries the label as latest="".
      a.latest_version =
          status->latest_version_label.value_or(status->latest_version_number.value_or(""));
    }
    // Asked for even when there is no status, since an installer can fail before any detection.
    const auto install = apps_manager::install_states().get(app.id);
    // An error counts only when it carries an exit status or a signal; one with neither is not
    // reported as an installer failure.
    a.installer_failed = install.error && (install.error->exit_status || install.error->signal);
    r.apps.push_back(std::move(a));
  }
  if (auto updates = host.state().get<update_checker::UpdateCheckerState>())
    r.self_update_available = updates->update_found.load();
  return r;
}

}  // namespace health
