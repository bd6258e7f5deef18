/*
 * Sends a request through libsoup and turns each redirect into a fresh message until there is a
 * final response or a failure. For each hop, `send` checks the scheme, picks the proxy, separates
 * its log-in from its address, and takes the session that belongs to both. Signal handlers report
 * certificate errors and answer the proxy's log-in request through locals of that hop. The outcome
 * is gathered in one `Sent`, which owns the latest message and, on success, the unread body;
 * callers look at `failure` before they use the body.
 */
#include "net/exchange.hpp"

#include <strings.h>

#include <cctype>

#include "net/proxy.hpp"
#include "net/session.hpp"

namespace net {
namespace {

// Carries the choice into the signal handler and the errors back out; `send` copies `seen` into
// the result, so a caller can tell a wrong date from other faults.
struct CertificateWatch {
  bool accept_time = false;
  GTlsCertificateFlags seen = GTlsCertificateFlags(0);
};

gboolean on_accept_certificate(SoupMessage*, GTlsCertificate*, GTlsCertificateFlags errors,
                               gpointer data) {
  auto* watch = static_cast<CertificateWatch*>(data);
  watch->seen = errors;
  // TRUE lets the handshake go on. An expired certificate passes when `accept_time` is set, but
  // one that is expired and also has the wrong host name does not.
  return watch->accept_time && only_certificate_time(errors);
}

// The proxy for one hop, with an HTTP(S) proxy's log-in taken out of its address: libsoup would
// send an address's log-in again after every refusal, asking the proxy for ever; given through
// the authenticate signal it is sent once, and a refusal is reported.
struct HopProxy {
  std::string proxy;
  std::string user;
  std::string password;
  bool has_login = false;
};

HopProxy hop_proxy(const std::string& url) {
  HopProxy hop{proxy_for(url).proxy, {}, {}, false};
  // No proxy, or an address that does not parse, is returned unchanged and without a log-in.
  GUri* uri = hop.proxy.empty() ? nullptr
                                : g_uri_parse(hop.proxy.c_str(), G_URI_FLAGS_HAS_PASSWORD, nullptr);
  if (uri == nullptr) return hop;
  const std::string scheme = g_uri_get_scheme(uri);
  // Other schemes, such as SOCKS, keep the log-in in their address, because it is not asked for
  // through the authenticate signal.
  if ((scheme == "http" || scheme == "https") && g_uri_get_user(uri) != nullptr) {
    hop.has_login = true;
    hop.user = g_uri_get_user(uri);
    hop.password = g_uri_get_password(uri) != nullptr ? g_uri_get_password(uri) : "";
    GUri* bare = g_uri_build(G_URI_FLAGS_NONE, scheme.c_str(), nullptr, g_uri_get_host(uri),
                             g_uri_get_port(uri), g_uri_get_path(uri), nullptr, nullptr);
    gchar* text = g_uri_to_string(bare);
    hop.proxy = text;
    g_free(text);
    g_uri_unref(bare);
  }
  g_uri_unref(uri);
  return hop;
}

gboolean on_authenticate(SoupMessage*, SoupAuth* auth, gboolean retrying, gpointer data) {
  const auto* hop = static_cast<const HopProxy*>(data);
  // FALSE leaves the request unauthenticated, so the refusal comes back as the response. That also
  // holds for a server's own log-in request, which is left to the caller.
  if (!soup_auth_is_for_proxy(auth) || retrying || !hop->has_login) return FALSE;
  soup_auth_authenticate(auth, hop->user.c_str(), hop->password.c_str());
  return TRUE;
}

bool scheme_is(const std::string& url, const char* scheme) {
  const std::size_t n = std::char_traits<char>::length(scheme);
  // The colon test keeps "http" from matching an "https:" address, where position 4 holds an "s";
  // the size test makes that index valid.
  return url.size() > n && url[n] == ':' && strncasecmp(url.c_str(), scheme, n) == 0;
}

bool is_redirect(guint status) {
  // 304 answers a conditional request and sends the client nowhere, so it counts as a final
  // response.
  return status >= 300 && status <= 399 && status != 304;
}

// The method of the next hop: 303 asks for a GET; so do 301 and 302 after a POST, as browsers do.
std::string method_after(const std::string& method, guint status) {
  if (status == 303 && method != "HEAD") return "GET";
  if ((status == 301 || status == 302) && method == "POST") return "GET";
  // 307 and 308 end here, as does a PUT after 301: the method stays, and with it the body in
  // `send`.
  return method;
}

}  // namespace

Sent::Sent(Sent&& o) noexcept
    : message(o.message),
      body(o.body),
      failure(o.failure),
      error(std::move(o.error)),
      https_every_hop(o.https_every_hop),
      cancelled(o.cancelled),
      certificate_errors(o.certificate_errors),
      url(std::move(o.url)) {
  // The source gives up its references; otherwise both destructors would release the same objects.
  o.message = nullptr;
  o.body = nullptr;
}

Sent::~Sent() {
  if (body != nullptr) g_object_unref(body);
  if (message != nullptr) g_object_unref(message);
}

std::string first_header(SoupMessage* message, const char* name, bool* found) {
  struct Seek {
    const char* name;
    bool found = false;
    std::string value;
  } seek{name, false, {}};
  soup_message_headers_foreach(
      soup_message_get_response_headers(message),
      [](const char* n, const char* v, gpointer data) {
        auto* s = static_cast<Seek*>(data);
        // The walk cannot be stopped early, so the flag keeps later duplicates from overwriting
        // the first value. It also tells an empty header from a missing one.
        if (!s->found && g_ascii_strcasecmp(n, s->name) == 0) {
          s->found = true;
          s->value = v;
        }
      },
      &seek);
  if (found != nullptr) *found = seek.found;
  return seek.value;
}

void discard_body(GInputStream* body, GCancellable* cancellable, std::size_t limit) {
  if (body == nullptr) return;
  char buffer[16 * 1024];
  std::size_t left = limit;
  while (left > 0) {
    const gssize n =
        g_input_stream_read(body, buffer, std::min(left, sizeof buffer), cancellable, nullptr);
    if (n <= 0) break;
    left -= static_cast<std::size_t>(n);
  }
  // Closes the stream but does not release it; the caller still holds its reference.
  g_input_stream_close(body, nullptr, nullptr);
}

Sent send(Sessions& sessions, const Outgoing& outgoing, GCancellable* cancellable) {
  Sent sent;
  std::string url = outgoing.url;
  std::string method = outgoing.method;
  const std::string* body = outgoing.body;
  // `redirects` counts those already followed, so a limit of 1 allows two requests: the first
  // redirect is followed at 0, and a second is refused at 1.
  for (long redirects = 0;; ++redirects) {
    // Set before anything can fail, so a failure names the hop it happened on.
    sent.url = url;
    if (!scheme_is(url, "https") && !scheme_is(url, "http")) {
      // A redirect to another scheme, such as "ftp:", counts as leaving HTTPS when that was asked
      // for; an unsuitable first address is a bad URL either way.
      sent.failure =
          redirects > 0 && outgoing.https_only ? SendFailure::LeftHttps : SendFailure::BadUrl;
      return sent;
    }
    if (outgoing.https_only && !scheme_is(url, "https")) {
      sent.failure = SendFailure::LeftHttps;
      return sent;
    }
    SoupMessage* message = soup_message_new(method.c_str(), url.c_str());
    if (message == nullptr) {
      sent.failure = SendFailure::BadUrl;
      return sent;
    }
    // Without this flag libsoup would follow redirects itself, past the scheme checks, the limit
    // and the choice of proxy in this loop.
    soup_message_add_flags(message, SOUP_MESSAGE_NO_REDIRECT);
    SoupMessageHeaders* request_headers = soup_message_get_request_headers(message);
    if (outgoing.headers != nullptr) {
      for (const auto& [name, value] : *outgoing.headers) {
        soup_message_headers_append(request_headers, name.c_str(), value.c_str());
      }
    }
    // What command-line clients send unless told otherwise; some servers answer nothing without.
    if (soup_message_headers_get_one(request_headers, "Accept") == nullptr) {
      soup_message_headers_append(request_headers, "Accept", "*/*");
    }
    if (body != nullptr && !body->empty()) {
      // The bytes are copied, so `body` stays usable for a later hop that repeats it.
      GBytes* bytes = g_bytes_new(body->data(), body->size());
      soup_message_set_request_body_from_bytes(message, nullptr, bytes);
      g_bytes_unref(bytes);
    }
    CertificateWatch watch{outgoing.accept_certificate_time};
    g_signal_connect(message, "accept-certificate", G_CALLBACK(on_accept_certificate), &watch);
    // Chosen anew for each hop, since a redirect can change the scheme or host the choice depends
    // on.
    const HopProxy hop = hop_proxy(url);
    g_signal_connect(message, "authenticate", G_CALLBACK(on_authenticate),
                     const_cast<HopProxy*>(&hop));
    // The log-in is part of the session's key: a corrected one never meets the refused one.
    SoupSession* session =
        sessions.through(hop.proxy, hop.has_login ? hop.user + ':' + hop.password : "");
    GError* error = nullptr;
    GInputStream* stream = soup_session_send(session, message, cancellable, &error);
    // The message outlives this iteration inside `sent`, whereas `watch` and `hop` do not; a
    // handler left connected would point at dead stack memory.
    g_signal_handlers_disconnect_by_data(message, &watch);
    g_signal_handlers_disconnect_by_data(message, const_cast<HopProxy*>(&hop));
    // Only ever cleared, so one plain HTTP hop marks the whole chain even if later hops use HTTPS.
    if (!scheme_is(url, "https")) sent.https_every_hop = false;
    // Drops the previous hop's message. The newest is kept on failures too, so a non-null
    // `message` does not mean success.
    if (sent.message != nullptr) g_object_unref(sent.message);
    sent.message = message;
    sent.certificate_errors = watch.seen;
    const guint status = soup_message_get_status(message);
    // An HTTPS answer without the server's certificate is the proxy's own answer to CONNECT: its
    // status and head are nobody's to trust as the server's.
    const bool proxy_answered = stream != nullptr && scheme_is(url, "https") &&
                                soup_message_get_tls_peer_certificate(message) == nullptr;
    // A 407 that arrives with the server's certificate came through the tunnel from the server
    // itself, and goes on as an ordinary answer.
    if (status == SOUP_STATUS_PROXY_AUTHENTICATION_REQUIRED &&
        (proxy_answered || !scheme_is(url, "https"))) {
      if (stream != nullptr) {
        discard_body(stream, cancellable);
        g_object_unref(stream);
      }
      g_clear_error(&error);
      sent.failure = SendFailure::ProxyLogin;
      return sent;
    }
    if (proxy_answered) {
      g_object_unref(stream);
      sent.failure = SendFailure::Failed;
      sent.error = "the proxy refused the tunnel (" + std::to_string(status) + ")";
      return sent;
    }
    if (stream == nullptr) {
      sent.cancelled = g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED);
      sent.failure = SendFailure::Failed;
      // On HTTPS an unreadable trust store is named in place of libsoup's own text, whatever that
      // says.
      sent.error = trust_store_unreadable() && scheme_is(url, "https")
                       ? "the trusted certificates in SSL_CERT_FILE cannot be read"
                   : error != nullptr ? error->message
                                      : "no answer";
      g_clear_error(&error);
      return sent;
    }
    bool has_location = false;
    const std::string location = first_header(message, "Location", &has_location);
    // A 3xx without a Location is final, and so is any redirect when the limit is 0: the caller
    // gets the response itself, not TooManyRedirects. The stream's reference passes to `sent`.
    if (!is_redirect(status) || !has_location || outgoing.max_redirects <= 0) {
      sent.body = stream;
      return sent;
    }
    discard_body(stream, cancellable);
    g_object_unref(stream);
    if (redirects >= outgoing.max_redirects) {
      sent.failure = SendFailure::TooManyRedirects;
      return sent;
    }
    // Resolves a relative Location against this hop's address: "../z" seen from "/x/y" becomes
    // "/z". The result's scheme is checked at the top of the next round.
    GUri* next = g_uri_parse_relative(soup_message_get_uri(message), location.c_str(),
                                      GUriFlags(SOUP_HTTP_URI_FLAGS), nullptr);
    if (next == nullptr) {
      sent.failure = SendFailure::Failed;
      sent.error = "a redirect names no usable address";
      return sent;
    }
    gchar* text = g_uri_to_string(next);
    url = text;
    g_free(text);
    g_uri_unref(next);
    const std::string next_method = method_after(method, status);
    // Compared before `method` is overwritten. Once dropped, the body stays away for all later
    // hops: a POST answered by 302 goes on as a GET without one.
    if (next_method != method) body = nullptr;
    method = next_method;
  }
}

}  // namespace net
