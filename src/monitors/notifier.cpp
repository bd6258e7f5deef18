/*
 * Turns connection, disk and update results into desktop notifications. Each observe function
 * hands `decide` a step that works on the shared decisions under the state's mutex; whatever it
 * returns is logged and sent once the lock is released. While it is unknown whether a notification
 * service exists, notifications gather in `waiting` and the shell is asked once;
 * `set_service_available` then sends or discards them.
 */
#include "monitors/notifier.hpp"

#include <time.h>

#include <algorithm>
#include <cstdio>
#include <utility>

#include "app_log/app_log.hpp"
#include "events.hpp"
#include "monitors/nav_badges.hpp"
#include "texts/ui_language.hpp"

namespace notifier {
namespace {

using connection_monitor::ConnectionState;

// Runs with no lock held: both callers leave their locked block first, so a slow `send` does not
// hold up other observers.
void send_all(NotifierState& state, const std::vector<Notification>& notes) {
  for (const auto& n : notes) {
    const std::string detail = n.log_detail.empty() ? std::string() : " (" + n.log_detail + ")";
    app_log::write("INFO",
                   "Notification: " + (n.log_summary.empty() ? n.summary : n.log_summary) + detail);
    state.send(n);
  }
}

// Decides under the lock; logs and sends after letting go.
void decide(host::Host& host,
            const std::function<std::vector<Notification>(NotifierState&, Clock::time_point,
                                                          bool quiet, Language)>& step) {
  auto state = host.state().get<NotifierState>();
  if (!state) return;
  const Language language = ui_language::current_language(host);
  std::vector<Notification> now;
  bool ask = false;
  {
    std::lock_guard lock(state->mutex);
    // Only a known "no" stops here: an empty optional does not equal false, so the unknown case
    // goes on. After a "no" the step is not run, and the decisions stay as they are.
    if (state->service == false) return;
    // Quiet until the window has been shown once, and after that only while it is both shown and
    // focused. A window that is shown behind another one is not quiet.
    const bool quiet = !state->window_seen || (state->window.shown && state->window.focused);
    auto notes = step(*state, state->clock(), quiet, language);
    if (!state->service.has_value()) {
      // The order of the operands matters: `asked` is set only when there is a notification to
      // deliver, so an observation that decides nothing does not use up the one question.
      // `exchange` returns the old value, so only the first caller gets to ask.
      ask = !notes.empty() && !std::exchange(state->asked, true);
      state->waiting.insert(state->waiting.end(), notes.begin(), notes.end());
    } else {
      now = std::move(notes);
    }
  }
  // Asked outside the lock because the answer comes in through `set_service_available`, which
  // takes the same mutex; an answer given during the call would otherwise deadlock.
  if (ask && state->ask) state->ask();
  send_all(*state, now);
}

constexpr long MAX_DRIFT_MINUTES = static_cast<long>(events::MAX_DRIFT_MS / 60000);

// The summary in the chosen language, and in English for the log when that differs.
Notification note(Topic topic, Language language,
                  const std::function<std::string(Language)>& summary, std::string body) {
  // Filled by position, so the order must follow the fields of `Notification`: topic, summary,
  // body, log_summary, action, log_detail. The last is left empty for the caller to fill.
  return {topic,
          summary(language),
          std::move(body),
          language == Language::En ? std::string() : summary(Language::En),
          ui_text::text(language, "tray.open"),
          {}};
}

std::string minute(Language language, monitors::Millis unix_ms) {
  // The division drops the part below a second: 61999 ms becomes 61 s.
  return ui_text::local_minute(language, static_cast<std::time_t>(unix_ms / 1000));
}

std::string drift_body(const connection_monitor::ConnectionPayload& p, std::string_view os,
                       Language language) {
  const std::string on(os);
  using ui_text::text;
  return text(language, "start.serverTime", {{"time", minute(language, *p.server_time_ms)}}) +
         "\n" +
         text(language, "start.localTime",
              {{"os", on}, {"time", minute(language, p.check_at_ms)}}) +
         "\n" + text(language, "start.driftFix", {{"os", on}});
}

// The network library's own words about the failure go to the log, not to the user: they are
// English whatever the language, and they name nothing the user can act on.
std::string offline_body(const connection_monitor::ConnectionPayload& p, Language language) {
  if (p.http_status) {
    return ui_text::text(language, "notify.httpStatus",
                         {{"status", std::to_string(*p.http_status)}});
  }
  return ui_text::text(language, "notify.noAnswer");
}

std::string used_percent(const disk_monitor::DiskPayload& p, Language language) {
  // An empty total gets a dash, as there is nothing to divide by.
  if (p.total_bytes == 0) return "—";
  // Available space is capped at the total so that the subtraction cannot go below zero: 120
  // available of 100 counts as 0 used, while 50 of 200 gives 75 percent.
  const double used =
      static_cast<double>(p.total_bytes - std::min(p.available_bytes, p.total_bytes));
  return ui_text::percent(language, used / static_cast<double>(p.total_bytes) * 100.0);
}

}  // namespace

// Only the change from clear to active can return true; a warning that simply goes on returns
// false. Cleared at minute 0 and back at minute 9, it becomes active in silence and stays silent
// until it clears again, which restarts the wait. Back at minute 10, it speaks. A first entry has
// no `clear_since` and speaks at once.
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

std::vector<Notification> on_connection(Decisions& d,
                                        const connection_monitor::ConnectionPayload& payload,
                                        Clock::time_point now, bool quiet, std::string_view os,
                                        Language language) {
  std::vector<Notification> out;
  // Without a server time the clock's state is unknown, neither a warning nor clear.
  if (payload.drift_ms) {
    const bool drifted = *payload.drift_ms > events::MAX_DRIFT_MS;
    // `enters` must come before the test of `quiet`: it records the entry even when nothing is
    // shown. The other way round, a drift seen while the user is looking would be announced as new
    // later on.
    if (enters(d.drift, drifted, now) && !quiet) {
      out.push_back(note(
          Topic::Drift, language,
          [](Language l) { return ui_text::plural(l, "start.driftWarning", MAX_DRIFT_MINUTES); },
          drift_body(payload, os, language)));
    }
  }
  // A check in progress leaves `offline_since` and the offline warning alone, so it does not
  // restart the count during an outage.
  if (payload.state == ConnectionState::Checking) return out;
  const bool offline = payload.state == ConnectionState::Offline;
  if (!offline)
    d.offline_since.reset();
  else if (!d.offline_since)
    d.offline_since = now;
  // Time is compared only when a result arrives. Offline since 0:00, a result at 1:59 enters
  // nothing and one at 2:00 enters the warning. `offline_since` is read only when offline, and the
  // step above has then set it.
  const bool long_offline = offline && now - *d.offline_since >= OFFLINE_AFTER;
  if (enters(d.offline, long_offline, now) && !quiet) {
    out.push_back(note(
        Topic::Offline, language, [](Language l) { return ui_text::text(l, "notify.offline"); },
        offline_body(payload, language)));
    // With an HTTP status the body already names the cause; without one the failure text goes to
    // the log alone.
    if (!payload.http_status) out.back().log_detail = payload.failure;
  }
  return out;
}

std::optional<Notification> on_disk(Decisions& d, const disk_monitor::DiskPayload& payload,
                                    Clock::time_point now, bool quiet, Language language) {
  // `enters` is called first here too, so a quiet entry is still recorded.
  if (!enters(d.disk, payload.is_low, now) || quiet) return std::nullopt;
  return note(
      Topic::Disk, language, [](Language l) { return ui_text::text(l, "start.diskWarning"); },
      ui_text::text(language, "start.diskUsage",
                    {{"volume", payload.mount_point}, {"used", used_percent(payload, language)}}));
}

std::optional<Notification> on_update(Decisions& d, const update_checker::UpdateInfo& info,
                                      bool quiet, Language language) {
  // The insertion fails for a version already in the set, so each version is announced at most
  // once. It happens under `quiet` as well: a version found while the user is looking is not
  // announced later.
  if (!d.announced_versions.insert(info.version).second || quiet) return std::nullopt;
  return note(
      Topic::Update, language,
      [&info](Language l) {
        // Holding `info` by reference is enough, as `note` calls this before it returns.
        return ui_text::text(l, "notify.update", {{"version", info.version}});
      },
      ui_text::text(language,
                    info.via_system_updates ? "notify.updateHintSystem" : "notify.updateHint"));
}

std::optional<std::string> route_for(Topic topic) {
  if (topic == Topic::Update) return std::nullopt;
  return "/start";
}

void observe_connection(host::Host& host, const connection_monitor::ConnectionPayload& payload) {
  decide(host, [&](NotifierState& s, Clock::time_point now, bool quiet, Language language) {
    return on_connection(s.decisions, payload, now, quiet, s.os, language);
  });
}

void observe_disk(host::Host& host, const disk_monitor::DiskPayload& payload) {
  decide(host, [&](NotifierState& s, Clock::time_point now, bool quiet, Language language) {
    std::vector<Notification> out;
    if (auto n = on_disk(s.decisions, payload, now, quiet, language)) out.push_back(std::move(*n));
    return out;
  });
}

void observe_update(host::Host& host, const update_checker::UpdateInfo& info) {
  decide(host, [&](NotifierState& s, Clock::time_point, bool quiet, Language language) {
    std::vector<Notification> out;
    if (auto n = on_update(s.decisions, info, quiet, language)) out.push_back(std::move(*n));
    return out;
  });
}

void set_window_state(host::Host& host, WindowState state) {
  auto notifier = host.state().get<NotifierState>();
  if (!notifier) return;
  std::lock_guard lock(notifier->mutex);
  notifier->window = state;
  // Stays true once set, so hiding the window later does not bring back the quiet of the start.
  notifier->window_seen = notifier->window_seen || state.shown;
}

void ask_for_service(host::Host& host) {
  auto state = host.state().get<NotifierState>();
  if (!state) return;
  {
    std::lock_guard lock(state->mutex);
    // Shares the flag with `decide`, so whichever comes first asks and the other does not.
    if (std::exchange(state->asked, true)) return;
  }
  if (state->ask) state->ask();
}

void set_service_available(host::Host& host, bool available) {
  auto state = host.state().get<NotifierState>();
  if (!state) return;
  std::vector<Notification> waited;
  {
    std::lock_guard lock(state->mutex);
    state->service = available;
    // Empties the queue whatever the answer; without a service its content is dropped on return.
    // `service` changes under the same lock, so no later decision can still be added to the queue.
    waited.swap(state->waiting);
  }
  if (available) send_all(*state, waited);
}

}  // namespace notifier
