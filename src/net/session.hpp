// libsoup sessions with the settings every client of ours shares: TLS verified against the
// standard SSL_CERT_FILE when it is set (else the system's store), read at the first handshake,
// bodies as the server sent them (no content decoding). One session per proxy: a log-in libsoup
// keeps for a session is only ever sent to the proxy that session goes through.
#pragma once

#include <libsoup/soup.h>

#include <map>
#include <mutex>
#include <string>

namespace net {

class Sessions {
 public:
  // With `max_connections`, each session keeps at most that many connections (0: libsoup's).
  explicit Sessions(int max_connections = 0) : max_connections_(max_connections) {}
  ~Sessions();
  Sessions(const Sessions&) = delete;
  Sessions& operator=(const Sessions&) = delete;

  // The session whose connections all go through `proxy` (GIO's form, "" for none) with the
  // log-in `login` names, made at its first use. Safe from any thread (synchronous sends only).
  SoupSession* through(const std::string& proxy, const std::string& login = {});

 private:
  int max_connections_;
  std::mutex mutex_;
  std::map<std::string, SoupSession*> by_proxy_;
};

// The sessions of documents, installers and the interface's fetches: their kept connections serve
// fetches one after another from one server. Never destroyed: fetches may end after exit.
Sessions& shared_sessions();

// Whether SSL_CERT_FILE names a store that a handshake has found it cannot read: then no
// certificate verifies and nothing is sent over that connection, rather than trusting the
// system's store instead of the one named.
bool trust_store_unreadable();

}  // namespace net
