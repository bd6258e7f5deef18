#include "net/probe.hpp"

#include "net/exchange.hpp"
#include "net/operation.hpp"
#include "net/proxy.hpp"
#include "net/session.hpp"

namespace net {
namespace {

constexpr std::size_t MAX_DATE_TEXT = 128;
// A probe's body is read only when it is small, so that the next cycle can reuse the connection.
constexpr std::size_t KEPT_BODY = 64 * 1024;

}  // namespace

struct ProbeSession::State {
  // One cycle at a time: a single kept connection.
  Sessions sessions{1};
  bool accept_certificate_time = false;
};

ProbeSession::ProbeSession(bool accept_certificate_time) : state_(std::make_unique<State>()) {
  state_->accept_certificate_time = accept_certificate_time;
}

ProbeSession::~ProbeSession() = default;

ProbeAnswer ProbeSession::send(const std::string& url, std::chrono::milliseconds limit) {
  ProbeAnswer answer;
  Operation op;
  op.limit(limit);
  // A clear-text hop would let anyone on the path answer for the server, clock and all.
  Outgoing out{
      .url = url, .https_only = true, .accept_certificate_time = state_->accept_certificate_time};
  Sent sent = net::send(state_->sessions, out, op.cancellable());
  switch (sent.failure) {
    case SendFailure::None:
      break;
    case SendFailure::LeftHttps:
      answer.failure = "the probe leaves HTTPS (" + sent.url + ")";
      return answer;
    case SendFailure::TooManyRedirects:
      answer.failure = "too many redirects";
      return answer;
    case SendFailure::ProxyLogin:
      answer.failure = proxy_login_refusal(sent.url);
      return answer;
    case SendFailure::BadUrl:
      answer.failure = "the probe address cannot be read";
      return answer;
    case SendFailure::Failed:
      answer.failure = op.timed_out() ? "operation timed out" : sent.error;
      answer.certificate_time_only = only_certificate_time(sent.certificate_errors);
      return answer;
  }
  answer.status = soup_message_get_status(sent.message);
  answer.answered = answer.status >= 100 && answer.status <= 999 && sent.https_every_hop;
  bool found = false;
  const std::string date = first_header(sent.message, "Date", &found);
  answer.has_date = found && date.size() <= MAX_DATE_TEXT;
  if (answer.has_date) answer.date = date;
  // The answer is decided: a small announced body is read (for a second at most) so the next
  // cycle reuses the connection; any other is dropped with its connection.
  SoupMessageHeaders* headers = soup_message_get_response_headers(sent.message);
  if (soup_message_headers_get_encoding(headers) == SOUP_ENCODING_CONTENT_LENGTH &&
      soup_message_headers_get_content_length(headers) <= static_cast<goffset>(KEPT_BODY)) {
    op.limit(std::chrono::seconds(1));
    discard_body(sent.body, op.cancellable(), KEPT_BODY);
  } else {
    g_input_stream_close(sent.body, nullptr, nullptr);
  }
  return answer;
}

}  // namespace net
