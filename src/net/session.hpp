// libsoup sessions with the settings every client of ours shares: TLS verified against the
// standard SSL_CERT_FILE when it is set (else the system's store), the proxy of net/proxy.hpp
// asked for every connection, bodies as the server sent them (no content decoding).
#pragma once

#include <libsoup/soup.h>

namespace net {

// The session of documents, installers and the interface's fetches: its kept connections serve
// fetches one after another from one server. Safe from any thread (synchronous sends only).
SoupSession* shared_session();

// Whether SSL_CERT_FILE names a store that cannot be read: then no request is sent at all, rather
// than trusting the system's store instead of the one named.
bool trust_store_unreadable();

// A session of its own, for connections that must serve nothing else; the caller unrefs it.
SoupSession* new_session();

}  // namespace net
