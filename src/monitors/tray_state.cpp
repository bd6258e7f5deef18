#include "monitors/tray_state.hpp"

#include "events.hpp"
#include "monitors/health_texts.hpp"
#include "monitors/nav_badges.hpp"

namespace tray_state {
namespace {

using connection_monitor::ConnectionState;

std::string_view status_word(ConnectionState state) {
  switch (state) {
    case ConnectionState::Online:
      return health_texts::ONLINE;
    case ConnectionState::Offline:
      return health_texts::OFFLINE;
    case ConnectionState::Checking:
      break;
  }
  return health_texts::CHECKING;
}

// Decides under the lock; tells the shell after letting go.
void observe(host::Host& host, const std::function<Readings(Readings)>& step) {
  auto state = host.state().get<TrayState>();
  if (!state) return;
  bool changed = false;
  {
    std::lock_guard lock(state->mutex);
    state->readings = step(state->readings);
    TrayView view = view_of(state->readings);
    if (view != state->view) {
      state->view = std::move(view);
      changed = true;
    }
  }
  if (changed && state->changed) state->changed();
}

}  // namespace

TrayView view_of(const Readings& r) {
  TrayView view;
  view.status = std::string(status_word(r.connection));
  view.title = health_texts::tray_title(view.status);
  if (r.drifted) view.warnings.emplace_back(health_texts::DRIFT_WARNING);
  if (r.disk_low) view.warnings.emplace_back(health_texts::DISK_WARNING);
  if (r.update_version) view.update = health_texts::update_available(*r.update_version);
  const bool offline = r.connection == ConnectionState::Offline;
  view.icon = offline || !view.warnings.empty() ? Icon::Attention : Icon::Normal;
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

TrayView current(host::Host& host) {
  auto state = host.state().get<TrayState>();
  if (!state) return view_of({});
  std::lock_guard lock(state->mutex);
  return state->view;
}

}  // namespace tray_state
