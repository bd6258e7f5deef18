// One request sent through libsoup with its redirects followed here, hop by hop, so that every
// hop is held to the same rules (HTTPS only where asked, a bounded count) while libsoup asks the
// proxy resolver for each connection it opens.
#pragma once

#include <libsoup/soup.h>

#include <string>

#include "net/http_client.hpp"
#include "net/session.hpp"

namespace net {

struct Outgoing {
  std::string method = "GET";
  std::string url;
  const Headers* headers = nullptr;
  const std::string* body = nullptr;
  long max_redirects = 10;
  bool https_only = false;
  // Accept a server certificate that fails on its validity period alone (chain and host name
  // verified as always). Only on a session of its own, whose connections serve nothing else.
  bool accept_certificate_time = false;
};

enum class SendFailure { None, BadUrl, LeftHttps, TooManyRedirects, ProxyLogin, Failed };

// The final response's head, with its body still to read; or why there is none.
struct Sent {
  Sent() = default;
  Sent(Sent&& other) noexcept;
  Sent& operator=(Sent&&) = delete;
  ~Sent();

  SoupMessage* message = nullptr;
  GInputStream* body = nullptr;
  SendFailure failure = SendFailure::None;
  std::string error;  // libsoup's or GIO's text, for Failed
  bool https_every_hop = true;
  bool cancelled = false;  // the operation's cancellable stopped it
  GTlsCertificateFlags certificate_errors = GTlsCertificateFlags(0);  // of a refused handshake
  std::string url;                                                    // of the final hop
};

// Each hop goes through the session of the proxy chosen for its address.
Sent send(Sessions& sessions, const Outgoing& outgoing, GCancellable* cancellable);

// Reads and drops up to `limit` bytes so the connection can serve the next request, then closes.
void discard_body(GInputStream* body, GCancellable* cancellable, std::size_t limit = 64 * 1024);

// A response header's first value, or empty; `found` says whether there was one.
std::string first_header(SoupMessage* message, const char* name, bool* found = nullptr);

inline constexpr GTlsCertificateFlags CERTIFICATE_TIME_FLAGS =
    GTlsCertificateFlags(G_TLS_CERTIFICATE_NOT_ACTIVATED | G_TLS_CERTIFICATE_EXPIRED);

// Whether a handshake failed on the certificate's validity period alone.
inline bool only_certificate_time(GTlsCertificateFlags flags) {
  return flags != 0 && (flags & ~CERTIFICATE_TIME_FLAGS) == 0;
}

}  // namespace net
