/*
 * Keeps the monitors' latest readings and the tray view computed from them, both under one mutex.
 * Each observe function passes a step that alters its own part of the readings; the view is then
 * rebuilt in full and compared with the stored one. Only a difference calls `changed`, after which
 * the shell fetches the view through `current`.
 */
#include "monitors/tray_state.hpp"

#include "events.hpp"
#include "monitors/health_texts.hpp"
#include "monitors/nav_badges.hpp"

namespace tray_state {
namespace {

using connection_monitor::ConnectionState;

// The status bar's line for the state, which the catalogue keys by the state's own name.
std::string status_key(ConnectionState state) {
  return "status." + std::string(connection_monitor::state_name(state));
}

constexpr long DRIFT_LIMIT_MINUTES = static_cast<long>(events::MAX_DRIFT_MS / 60000);

// Decides under the lock; tells the shell after letting go.
void observe(host::Host& host, const std::function<Readings(Readings)>& step) {
  auto state = host.state().get<TrayState>();
  if (!state) return;
  bool changed = false;
  {
    std::lock_guard lock(state->mutex);
    // The step gets a copy of all the readings and its result replaces them, so what it does not
    // touch is kept.
    state->readings = step(state->readings);
    TrayView view = view_of(state->readings);
    // The views are compared, not the readings: a drift that grows while already over the limit
    // gives the same lines and does not wake the shell.
    if (view != state->view) {
      state->view = std::move(view);
      changed = true;
    }
  }
  // Must stay outside the lock: the shell answers by calling `current`, which locks the same
  // mutex.
  if (changed && state->changed) state->changed();
}

}  // namespace

TrayView view_of(const Readings& r) {
  TrayView view;
  const auto lang = r.language;
  view.status = ui_text::text(lang, status_key(r.connection));
  view.title = health_texts::tray_title(view.status);
  if (r.drifted) {
    view.warnings.push_back(ui_text::plural(lang, "start.driftWarning", DRIFT_LIMIT_MINUTES));
  }
  if (r.disk_low) view.warnings.push_back(ui_text::text(lang, "start.diskWarning"));
  if (r.page_stopped) view.warnings.push_back(ui_text::text(lang, "tray.pageStopped"));
  if (r.update_version) {
    view.update = ui_text::text(lang, "notify.update", {{"version", *r.update_version}});
  }
  view.open = ui_text::text(lang, "tray.open");
  view.quit = ui_text::text(lang, "tray.quit");
  const bool offline = r.connection == ConnectionState::Offline;
  // Needs the complete list of warnings, so it comes after them. A found update is not a warning
  // and leaves the icon normal, as does a connection still being checked.
  view.icon = offline || !view.warnings.empty() ? Icon::Attention : Icon::Normal;
  if (view.icon == Icon::Attention) {
    view.attention = view.title;
    // Offline with a low disk reads as the title, a dash and the disk warning; offline alone is
    // just the title.
    for (const auto& warning : view.warnings) view.attention += " — " + warning;
  }
  return view;
}

Readings with_connection(Readings readings, const connection_monitor::ConnectionPayload& payload) {
  readings.connection = payload.state;
  readings.drifted = payload.drift_ms && *payload.drift_ms > events::MAX_DRIFT_MS;
  return readings;
}

Readings with_disk(Readings readings, const disk_monitor::DiskPayload& payload) {
  readings.disk_low = payload.is_low;
  return readings;
}

Readings with_update(Readings readings, const update_checker::UpdateInfo& info) {
  readings.update_version = info.version;
  return readings;
}

void observe_connection(host::Host& host, const connection_monitor::ConnectionPayload& payload) {
  observe(host, [&](Readings r) { return with_connection(std::move(r), payload); });
}

void observe_disk(host::Host& host, const disk_monitor::DiskPayload& payload) {
  observe(host, [&](Readings r) { return with_disk(std::move(r), payload); });
}

void observe_update(host::Host& host, const update_checker::UpdateInfo& info) {
  observe(host, [&](Readings r) { return with_update(std::move(r), info); });
}

void observe_page_stopped(host::Host& host) {
  observe(host, [](Readings r) {
    // No step here sets this back to false, so the line and the attention icon stay.
    r.page_stopped = true;
    return r;
  });
}

void observe_language(host::Host& host, ui_text::Language language) {
  observe(host, [&](Readings r) {
    r.language = language;
    return r;
  });
}

TrayView current(host::Host& host) {
  auto state = host.state().get<TrayState>();
  // Default readings give the view of a connection being checked, in English, without warnings.
  if (!state) return view_of({});
  std::lock_guard lock(state->mutex);
  return state->view;
}

}  // namespace tray_state
