// The proxy choice of net/proxy.hpp as GIO proxy resolvers, one per proxy: a session that sends
// through a proxy asks a resolver that always names that proxy, so that a log-in libsoup keeps for
// the session can never reach another proxy. Each hop of a request picks its session anew.
#pragma once

#include <gio/gio.h>

#include <string>

namespace net {

// A resolver that answers `proxy` ("" for none) for every address; the caller unrefs it.
GProxyResolver* fixed_proxy_resolver(const std::string& proxy);

}  // namespace net
