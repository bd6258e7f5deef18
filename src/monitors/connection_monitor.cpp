/*
 * Probes a URL in an endless loop on a runtime worker and turns each answer into reachability,
 * HTTP status and clock drift. A payload goes to the store first, then to the page as an event,
 * then to the notifier and the tray. The store must be registered before the monitor starts, since
 * without it the start returns and no probe runs. Status queries read the store and do not wait
 * for a probe.
 */
#include "monitors/connection_monitor.hpp"

#include <thread>

#include "events.hpp"
#include "monitors/http_date.hpp"
#include "monitors/notifier.hpp"
#include "monitors/tray_state.hpp"

namespace connection_monitor {
namespace {

host::Json optional_ms(const std::optional<Millis>& v) {
  return v ? host::Json(monitors::json_millis(*v)) : host::Json(nullptr);
}

}  // namespace

std::string_view state_name(ConnectionState s) {
  switch (s) {
    case ConnectionState::Checking:
      return "checking";
    case ConnectionState::Online:
      return "online";
    case ConnectionState::Offline:
      break;
  }
  return "offline";
}

host::Json to_json(const ConnectionPayload& p) {
  host::Json j;
  j["state"] = std::string(state_name(p.state));
  j["httpStatus"] = p.http_status ? host::Json(*p.http_status) : host::Json(nullptr);
  j["checkAtMs"] = monitors::json_millis(p.check_at_ms);
  j["checkedAtMs"] = monitors::json_millis(p.checked_at_ms);
  j["serverTimeMs"] = optional_ms(p.server_time_ms);
  j["driftMs"] = optional_ms(p.drift_ms);
  return j;
}

void apply_date(ConnectionPayload& payload, std::string_view date_value) {
  // Cleared first, so an unreadable date leaves both fields empty instead of keeping older values.
  payload.server_time_ms.reset();
  payload.drift_ms.reset();
  const auto seconds = monitors::parse_http_date(date_value);
  if (!seconds) return;
  const Millis server = static_cast<Millis>(*seconds) * 1000;
  payload.server_time_ms = server;
  // The smaller is taken from the larger, so drift has no sign: checks at 1000500 and at 999500
  // against a server time of 1000000 both give 500.
  payload.drift_ms =
      payload.check_at_ms > server ? payload.check_at_ms - server : server - payload.check_at_ms;
}

namespace {

// A clock days off makes the server's certificate look not yet valid (or expired), and the one
// warning meant for a wrong clock would never show. The server's Date is then read over a
// connection that checks everything but the dates; its status does not count.
void read_clock_despite_certificate_time(const std::string& url, ConnectionPayload& p) {
  net::ProbeSession session(/*accept_certificate_time=*/true);
  const net::ProbeAnswer answer = session.send(url, REQUEST_TIMEOUT);
  if (answer.answered && answer.has_date) apply_date(p, answer.date);
}

}  // namespace

ConnectionPayload ProbeClient::probe(const std::string& url) {
  ConnectionPayload p;
  p.state = ConnectionState::Offline;
  // Taken before the request, so the drift also includes the time until the server stamps its
  // answer.
  p.check_at_ms = monitors::now_millis();
  const net::ProbeAnswer answer = session_.send(url, REQUEST_TIMEOUT);
  if (answer.answered) {
    p.http_status = static_cast<std::uint16_t>(answer.status);
    if (answer.has_date) apply_date(p, answer.date);
    // A 503 still fills in the status and the drift, but the state stays offline.
    if (answer.status == 200) p.state = ConnectionState::Online;
  } else {
    p.failure = answer.failure;
    // Only server time and drift can change here. Drift still counts from the first check start,
    // so it includes the failed attempt.
    if (answer.certificate_time_only) read_clock_despite_certificate_time(url, p);
  }
  p.checked_at_ms = monitors::now_millis();
  return p;
}

void start_connection_monitor(host::Host& host, std::string url,
                              std::chrono::milliseconds interval) {
  auto store = host.state().get<ConnectionStore>();
  if (!store) return;
  // The store is shared with the task but the host is only referenced, so the host must outlive
  // this loop, which keeps its worker.
  host.runtime().spawn([&host, store, url = std::move(url), interval] {
    ProbeClient client;
    // Without a client no cycle can run; the store keeps "checking".
    if (!client.ok()) return;
    for (;;) {
      const ConnectionPayload payload = client.probe(url);
      store->set(payload);
      host.emit(events::CONNECTION_STATUS, to_json(payload));
      notifier::observe_connection(host, payload);
      tray_state::observe_connection(host, payload);
      // The pause follows the work, so a cycle lasts the interval plus the time the probe took.
      std::this_thread::sleep_for(interval);
    }
  });
}

host::Json get_connection_status(const ConnectionStore& store) {
  return to_json(store.get());
}

}  // namespace connection_monitor
