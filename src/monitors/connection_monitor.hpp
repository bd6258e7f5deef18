// Reachability and clock drift: one HTTPS probe every cycle, its outcome stored, broadcast as
// "connection-status" and readable with "get_connection_status".
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "common/host.hpp"
#include "monitors/store.hpp"
#include "net/probe.hpp"

namespace connection_monitor {

using monitors::Millis;

enum class ConnectionState { Checking, Online, Offline };

// The state as the payload names it: "checking", "online", "offline".
std::string_view state_name(ConnectionState state);

struct ConnectionPayload {
  ConnectionState state = ConnectionState::Checking;
  std::optional<std::uint16_t> http_status;
  Millis check_at_ms = 0;
  Millis checked_at_ms = 0;
  std::optional<Millis> server_time_ms;
  std::optional<Millis> drift_ms;
  // Why no answer arrived, in words, when none did; for people, not part of the JSON form.
  std::string failure;
};

host::Json to_json(const ConnectionPayload& p);

using ConnectionStore = monitors::Store<ConnectionPayload>;

inline constexpr std::chrono::seconds REQUEST_TIMEOUT{10};

// The one client of the monitor, reused by every cycle.
class ProbeClient {
 public:
  ProbeClient() = default;
  bool ok() const { return true; }
  // Sends one GET and decides at the end of the final response head; the body is never read.
  ConnectionPayload probe(const std::string& url);

 private:
  net::ProbeSession session_;
};

// Server time and drift from a `Date` header value and the check start; both empty when the
// value is not a usable HTTP-date.
void apply_date(ConnectionPayload& payload, std::string_view date_value);

// Starts the monitor task; the store must be registered. Returns at once.
void start_connection_monitor(host::Host& host, std::string url,
                              std::chrono::milliseconds interval);

// The latest payload (the initial "checking" one before the first cycle ends).
host::Json get_connection_status(const ConnectionStore& store);

}  // namespace connection_monitor
