/*
 * Checks for an update in the background and passes on what it finds. `trigger_check` admits one
 * check at a time and none after an update was found. `run_check` queries the updater, stores the
 * payload and then tells the page, the notifier and the tray. `on_frontend_ready` repeats the
 * event once for a page that was not yet listening.
 */
#include "monitors/update_checker.hpp"

#include "app_log/app_log.hpp"
#include "events.hpp"
#include "monitors/notifier.hpp"
#include "monitors/tray_state.hpp"
#include "monitors/update_route.hpp"

namespace update_checker {
namespace {

host::Json optional_text(const std::optional<std::string>& v) {
  return v ? host::Json(*v) : host::Json(nullptr);
}

struct ClearInFlight {
  UpdateCheckerState& state;
  // Runs on every way out of `run_check`, exceptions included. If the flag stayed set,
  // `trigger_check` would refuse all later checks.
  ~ClearInFlight() { state.check_in_flight.store(false); }
};

}  // namespace

host::Json to_json(const UpdateInfo& info) {
  host::Json j;
  j["version"] = info.version;
  j["currentVersion"] = info.current_version;
  j["notes"] = optional_text(info.notes);
  j["pubDate"] = optional_text(info.pub_date);
  j["downloadUrl"] = info.download_url;
  j["target"] = info.target;
  j["viaSystemUpdates"] = info.via_system_updates;
  return j;
}

void run_check(host::Host& host, UpdateCheckerState& state, const std::string& reason) {
  // Declared first and so destroyed last: the next check is admitted only after this one's updater
  // is gone.
  ClearInFlight clear{state};
  auto updater = state.build_updater ? state.build_updater()
                                     : Result<std::unique_ptr<Updater>>(Error{"no updater"});
  // The builder can fail in two ways, with an error or with a null pointer; only the first has an
  // error text to read.
  if (!updater || !*updater) {
    const std::string error = updater ? "no updater" : updater.error();
    app_log::write("WARN", "Updater: builder failed (" + reason + "): " + error);
    return;
  }
  auto answer = (*updater)->check();
  if (!answer) {
    app_log::write("WARN", "Updater: check failed (" + reason + "): " + answer.error());
    return;
  }
  // Two layers: the outer result says whether the check worked, the inner one whether it found
  // anything.
  if (!*answer) {
    app_log::write("INFO", "Updater: no update (" + reason + ")");
    return;
  }
  UpdateInfo info = std::move(**answer);
  info.via_system_updates = update_route::via_system_updates();
  const host::Json payload = to_json(info);
  // Set even when the notice is withheld, so later triggers stop checking in that case too.
  state.update_found.store(true);
  app_log::write("INFO", "Updater: update available (" + reason + "): " + info.version +
                             " (current " + info.current_version + ")");
  // A managed till may leave updates to its organisation: found and logged, never shown.
  if (!state.show_notice) return;
  {
    // On record before it is sent: a "frontend-ready" that arrives meanwhile must find it.
    std::lock_guard lock(state.mutex);
    state.found = payload;
  }
  host.emit(events::UPDATE_AVAILABLE, payload);
  notifier::observe_update(host, info);
  tray_state::observe_update(host, info);
}

void trigger_check(host::Host& host, std::string_view reason) {
  auto state = host.state().get<UpdateCheckerState>();
  if (!state || state->update_found.load()) return;
  bool expected = false;
  // When several triggers arrive together, only one changes the flag from false to true; the
  // others return.
  if (!state->check_in_flight.compare_exchange_strong(expected, true)) return;
  // The reason is copied into a string because the view may not outlive this call. `host` is held
  // by reference and must outlive the task.
  host.runtime().spawn(
      [&host, state, reason = std::string(reason)] { run_check(host, *state, reason); });
}

void on_frontend_ready(host::Host& host) {
  auto state = host.state().get<UpdateCheckerState>();
  if (!state) return;
  std::optional<host::Json> again;
  {
    std::lock_guard lock(state->mutex);
    // Found before the page listened: it missed the first event.
    if (!state->page_ready && state->found && !state->resent) {
      state->resent = true;
      again = state->found;
    }
    // Set even when nothing has been found yet, so an update found later reaches the page through
    // `run_check` alone.
    state->page_ready = true;
  }
  if (again) host.emit(events::UPDATE_AVAILABLE, *again);
}

}  // namespace update_checker
