#include "monitors/notifier.hpp"

#include <time.h>

#include <algorithm>
#include <cstdio>

#include "app_log.hpp"
#include "events.hpp"
#include "monitors/health_texts.hpp"
#include "monitors/nav_badges.hpp"

namespace notifier {
namespace {

using connection_monitor::ConnectionState;

void send_all(NotifierState& state, const std::vector<Notification>& notes) {
  for (const auto& n : notes) {
    app_log::write("INFO", "Notification: " + n.summary);
    state.send(n);
  }
}

// Decides under the lock; logs and sends after letting go.
void decide(host::Host& host,
            const std::function<std::vector<Notification>(NotifierState&, Clock::time_point,
                                                          bool quiet)>& step) {
  auto state = host.state().get<NotifierState>();
  if (!state) return;
  std::vector<Notification> now;
  {
    std::lock_guard lock(state->mutex);
    if (state->service == false) return;
    const bool quiet = !state->window_seen || (state->window.shown && state->window.focused);
    auto notes = step(*state, state->clock(), quiet);
    if (!state->service.has_value()) {
      state->waiting.insert(state->waiting.end(), notes.begin(), notes.end());
      return;
    }
    now = std::move(notes);
  }
  send_all(*state, now);
}

std::string drift_body(const connection_monitor::ConnectionPayload& p, std::string_view os) {
  const std::string on = std::string(os);
  return "VORN System time: " + local_minutes(*p.server_time_ms) + "\nThis " + on +
         " time: " + local_minutes(p.check_at_ms) + "\nIt's important that time on this " + on +
         " is fixed to be correct.";
}

std::string offline_body(const connection_monitor::ConnectionPayload& p) {
  if (p.http_status)
    return "The last check was answered with HTTP status " + std::to_string(*p.http_status) + ".";
  const std::string reason = p.failure.empty() ? "no answer" : p.failure;
  return "The last check got no answer (" + reason + ").";
}

std::string used_percent(const disk_monitor::DiskPayload& p) {
  if (p.total_bytes == 0) return "—";
  const double used =
      static_cast<double>(p.total_bytes - std::min(p.available_bytes, p.total_bytes));
  char text[32];
  std::snprintf(text, sizeof text, "%.2f%%", used / static_cast<double>(p.total_bytes) * 100.0);
  return text;
}

}  // namespace

bool enters(Warning& warning, bool holds, Clock::time_point now) {
  if (holds == warning.active) return false;
  warning.active = holds;
  if (!holds) {
    warning.clear_since = now;
    return false;
  }
  return !warning.clear_since || now - *warning.clear_since >= REARM_AFTER;
}

std::string os_display_name(std::string_view os_type) {
  if (os_type == "macos") return "Mac";
  if (os_type == "windows") return "Windows";
  if (os_type == "linux") return "Linux";
  return std::string(os_type);
}

std::string local_minutes(monitors::Millis unix_ms) {
  const auto seconds = static_cast<time_t>(unix_ms / 1000);
  struct tm parts {};
  if (localtime_r(&seconds, &parts) == nullptr) return "";
  char text[32];
  if (std::strftime(text, sizeof text, "%Y-%m-%d %H:%M", &parts) == 0) return "";
  return text;
}

std::vector<Notification> on_connection(Decisions& d,
                                        const connection_monitor::ConnectionPayload& payload,
                                        Clock::time_point now, bool quiet, std::string_view os) {
  std::vector<Notification> out;
  // Without a server time the clock's state is unknown, neither a warning nor clear.
  if (payload.drift_ms) {
    const bool drifted = *payload.drift_ms > events::MAX_DRIFT_MS;
    if (enters(d.drift, drifted, now) && !quiet) {
      out.push_back(
          {Topic::Drift, std::string(health_texts::DRIFT_WARNING), drift_body(payload, os)});
    }
  }
  if (payload.state == ConnectionState::Checking) return out;
  const bool offline = payload.state == ConnectionState::Offline;
  if (!offline)
    d.offline_since.reset();
  else if (!d.offline_since)
    d.offline_since = now;
  const bool long_offline = offline && now - *d.offline_since >= OFFLINE_AFTER;
  if (enters(d.offline, long_offline, now) && !quiet) {
    out.push_back({Topic::Offline, "No connection to the VORN servers", offline_body(payload)});
  }
  return out;
}

std::optional<Notification> on_disk(Decisions& d, const disk_monitor::DiskPayload& payload,
                                    Clock::time_point now, bool quiet) {
  if (!enters(d.disk, payload.is_low, now) || quiet) return std::nullopt;
  return Notification{
      Topic::Disk, std::string(health_texts::DISK_WARNING),
      "Disk volume \"" + payload.mount_point + "\" is " + used_percent(payload) + " full"};
}

std::optional<Notification> on_update(Decisions& d, const update_checker::UpdateInfo& info,
                                      bool quiet) {
  if (!d.announced_versions.insert(info.version).second || quiet) return std::nullopt;
  return Notification{Topic::Update, health_texts::update_available(info.version),
                      "You can update your VORN Hub."};
}

std::optional<std::string> route_for(Topic topic) {
  if (topic == Topic::Update) return std::nullopt;
  return "/start";
}

void observe_connection(host::Host& host, const connection_monitor::ConnectionPayload& payload) {
  decide(host, [&](NotifierState& s, Clock::time_point now, bool quiet) {
    return on_connection(s.decisions, payload, now, quiet, s.os);
  });
}

void observe_disk(host::Host& host, const disk_monitor::DiskPayload& payload) {
  decide(host, [&](NotifierState& s, Clock::time_point now, bool quiet) {
    std::vector<Notification> out;
    if (auto n = on_disk(s.decisions, payload, now, quiet)) out.push_back(std::move(*n));
    return out;
  });
}

void observe_update(host::Host& host, const update_checker::UpdateInfo& info) {
  decide(host, [&](NotifierState& s, Clock::time_point, bool quiet) {
    std::vector<Notification> out;
    if (auto n = on_update(s.decisions, info, quiet)) out.push_back(std::move(*n));
    return out;
  });
}

void set_window_state(host::Host& host, WindowState state) {
  auto notifier = host.state().get<NotifierState>();
  if (!notifier) return;
  std::lock_guard lock(notifier->mutex);
  notifier->window = state;
  notifier->window_seen = notifier->window_seen || state.shown;
}

void set_service_available(host::Host& host, bool available) {
  auto state = host.state().get<NotifierState>();
  if (!state) return;
  std::vector<Notification> waited;
  {
    std::lock_guard lock(state->mutex);
    state->service = available;
    waited.swap(state->waiting);
  }
  if (available) send_all(*state, waited);
}

}  // namespace notifier
