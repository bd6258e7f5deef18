#include "monitors/connection_monitor.hpp"

#include <thread>

#include "events.hpp"
#include "monitors/http_date.hpp"
#include "monitors/notifier.hpp"
#include "monitors/tray_state.hpp"
#include "net/proxy.hpp"

namespace connection_monitor {
namespace {

host::Json optional_ms(const std::optional<Millis>& v) {
  return v ? host::Json(monitors::json_millis(*v)) : host::Json(nullptr);
}

bool iequals(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

constexpr std::size_t MAX_DATE_TEXT = 128;

// What the header callback learns about the response whose head is arriving.
struct Head {
  long status = 0;
  bool has_location = false;
  bool date_seen = false;
  bool have_date = false;  // the first Date header, when it is short enough to be one
  std::string date;
  bool decided = false;  // the final head has ended: stop the transfer here
  long final_status = 0;
  std::string final_date;
  bool final_has_date = false;
};

// "HTTP/1.1 200 OK" or "HTTP/2 200": the three-digit code, or 0.
long status_of(std::string_view line) {
  if (!line.starts_with("HTTP/")) return 0;
  const std::size_t sp = line.find(' ');
  if (sp == std::string_view::npos || line.size() < sp + 4) return 0;
  long code = 0;
  for (std::size_t i = sp + 1; i < sp + 4; ++i) {
    if (line[i] < '0' || line[i] > '9') return 0;
    code = code * 10 + (line[i] - '0');
  }
  return code;
}

size_t on_header(char* data, size_t size, size_t count, void* user) {
  auto* head = static_cast<Head*>(user);
  const size_t n = size * count;
  std::string_view line(data, n);
  if (line.starts_with("HTTP/")) {
    head->status = status_of(line);
    head->has_location = false;
    head->date_seen = false;
    head->have_date = false;
    head->date.clear();
    return n;
  }
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
  if (!line.empty()) {
    const std::size_t colon = line.find(':');
    if (colon != std::string_view::npos) {
      const std::string_view name = line.substr(0, colon);
      if (iequals(name, "location")) head->has_location = true;
      // The first Date header counts. An overlong one is unusable and is not kept.
      if (iequals(name, "date") && !head->date_seen) {
        head->date_seen = true;
        const std::string_view value = line.substr(colon + 1);
        head->have_date = value.size() <= MAX_DATE_TEXT;
        if (head->have_date) head->date = std::string(value);
      }
    }
    return n;
  }
  // End of a head. Interim (1xx) heads and redirects that libcurl will follow are not final.
  if (head->status >= 100 && head->status < 200) return n;
  if (head->status >= 300 && head->status < 400 && head->has_location) return n;
  head->decided = true;
  head->final_status = head->status;
  head->final_has_date = head->have_date;
  head->final_date = head->date;
  return 0;  // stops the transfer: the body is never read
}

size_t on_body(char*, size_t, size_t, void*) {
  return 0;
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
  payload.server_time_ms.reset();
  payload.drift_ms.reset();
  const auto seconds = monitors::parse_http_date(date_value);
  if (!seconds) return;
  const Millis server = static_cast<Millis>(*seconds) * 1000;
  payload.server_time_ms = server;
  payload.drift_ms =
      payload.check_at_ms > server ? payload.check_at_ms - server : server - payload.check_at_ms;
}

namespace {

// The settings of every probe request, on a handle of ours.
void set_up_probe(CURL* h) {
  curl_easy_setopt(h, CURLOPT_HTTPGET, 1L);
  // Behind https_proxy the proxy's answer to CONNECT is no head of the server's: its "200" would
  // end the probe before TLS, its refusal would pass for the server's status and clock.
  curl_easy_setopt(h, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
  curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(h, CURLOPT_MAXREDIRS, 10L);
  curl_easy_setopt(h, CURLOPT_TIMEOUT_MS,
                   static_cast<long>(std::chrono::milliseconds(REQUEST_TIMEOUT).count()));
  curl_easy_setopt(h, CURLOPT_MAXCONNECTS, 1L);
  curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, on_header);
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, on_body);
}

// Sends the probe on `h` and reads the final head.
CURLcode send_probe(CURL* h, const std::string& url, Head& head) {
  curl_easy_setopt(h, CURLOPT_HEADERDATA, &head);
  curl_easy_setopt(h, CURLOPT_URL, url.c_str());
  net::apply_proxy(h, url);
  const CURLcode rc = curl_easy_perform(h);
  curl_easy_setopt(h, CURLOPT_HEADERDATA, nullptr);
  return rc;
}

// Our own stop at the final head shows as a write error; anything else libcurl reports means no
// usable answer.
bool answered(const Head& head, CURLcode rc) {
  return head.decided && (rc == CURLE_WRITE_ERROR || rc == CURLE_OK) && head.final_status >= 100 &&
         head.final_status <= 999;
}

// A clock days off makes the server's certificate look not yet valid (or expired), and the one
// warning meant for a wrong clock would never show. The server's Date is then read over a
// connection that checks everything but the dates; its status does not count.
void read_clock_despite_certificate_time(const std::string& url, ConnectionPayload& p) {
  net::CurlHandle curl = net::new_curl_handle();
  if (!curl) return;
  set_up_probe(curl.get());
  net::skip_certificate_time_check(curl.get());
  Head head;
  const CURLcode rc = send_probe(curl.get(), url, head);
  if (answered(head, rc) && head.final_has_date) apply_date(p, head.final_date);
}

}  // namespace

ProbeClient::ProbeClient() : curl_(net::new_curl_handle()) {
  if (curl_) set_up_probe(curl_.get());
}

ConnectionPayload ProbeClient::probe(const std::string& url) {
  ConnectionPayload p;
  p.state = ConnectionState::Offline;
  p.check_at_ms = monitors::now_millis();
  if (curl_) {
    Head head;
    const CURLcode rc = send_probe(curl_.get(), url, head);
    if (answered(head, rc)) {
      p.http_status = static_cast<std::uint16_t>(head.final_status);
      if (head.final_has_date) apply_date(p, head.final_date);
      if (head.final_status == 200) p.state = ConnectionState::Online;
    } else {
      p.failure = curl_easy_strerror(rc);
      if (net::failed_only_on_certificate_time(curl_.get(), rc)) {
        read_clock_despite_certificate_time(url, p);
      }
    }
  }
  p.checked_at_ms = monitors::now_millis();
  return p;
}

void start_connection_monitor(host::Host& host, std::string url,
                              std::chrono::milliseconds interval) {
  auto store = host.state().get<ConnectionStore>();
  if (!store) return;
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
      std::this_thread::sleep_for(interval);
    }
  });
}

host::Json get_connection_status(const ConnectionStore& store) {
  return to_json(store.get());
}

}  // namespace connection_monitor
