// What the tray shows about the machine's health: the icon (normal, or the attention variant
// while the connection is offline, the clock drifts beyond the limit or the data volume runs low),
// a status line with one line per active warning, a found update, and the item's title. A plain
// record computed from the monitors' latest readings; the shell only draws it, and hears of it
// only when what it shows has changed, so a steady state costs the desktop nothing.
#pragma once

#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "common/host.hpp"
#include "monitors/connection_monitor.hpp"
#include "monitors/disk_monitor.hpp"
#include "monitors/update_checker.hpp"
#include "texts/ui_text.hpp"

namespace tray_state {

enum class Icon { Normal, Attention };

struct TrayView {
  Icon icon = Icon::Normal;
  std::string title;
  // What the attention icon means, only while it is shown: the title and the warnings.
  std::string attention;
  std::string status;                 // "Online", "Offline" or "Checking…"
  std::vector<std::string> warnings;  // one line per active warning, drift first
  std::optional<std::string> update;  // "Update available: v{version}" once one is found
  std::string open, quit;             // the menu's own entries, in the chosen language

  bool operator==(const TrayView&) const = default;
};

// The inputs of the view, as the monitors last reported them.
struct Readings {
  connection_monitor::ConnectionState connection = connection_monitor::ConnectionState::Checking;
  bool drifted = false;
  bool disk_low = false;
  std::optional<std::string> update_version;
  bool page_stopped = false;  // the window's page ended too often and is not coming back
  ui_text::Language language = ui_text::Language::En;

  bool operator==(const Readings&) const = default;
};

TrayView view_of(const Readings& readings);

// A cycle's result replaces the connection and the clock's state: a cycle without a server time
// (offline, or no Date header) shows no drift, as the Start page does.
Readings with_connection(Readings readings, const connection_monitor::ConnectionPayload& payload);
Readings with_disk(Readings readings, const disk_monitor::DiskPayload& payload);
Readings with_update(Readings readings, const update_checker::UpdateInfo& info);

// Registered at start-up, before the monitors start. `changed` is called, from the monitor's
// thread and without the lock, each time the view differs from the one before; the shell then
// reads `current` and draws it.
struct TrayState {
  explicit TrayState(std::function<void()> changed_fn) : changed(std::move(changed_fn)) {}

  std::function<void()> changed;
  std::mutex mutex;
  Readings readings;
  TrayView view = view_of({});
};

// Store the reading and tell the shell when the view changed. Nothing without a registered state.
void observe_connection(host::Host& host, const connection_monitor::ConnectionPayload& payload);
void observe_disk(host::Host& host, const disk_monitor::DiskPayload& payload);
void observe_update(host::Host& host, const update_checker::UpdateInfo& info);
// The window's page stopped for good: the icon asks for attention and a line says what to do.
void observe_page_stopped(host::Host& host);
// The interface language changed: every line is said again in it.
void observe_language(host::Host& host, ui_text::Language language);

// The view to draw now; the one before any reading when no state is registered.
TrayView current(host::Host& host);

}  // namespace tray_state
