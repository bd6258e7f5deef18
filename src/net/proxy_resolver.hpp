// The proxy choice of net/proxy.hpp as a GIO proxy resolver, so that libsoup asks it for every
// connection it opens: a redirect to another host gets that host's proxy, and a change of the
// desktop's settings applies to the next connection.
#pragma once

#include <gio/gio.h>

namespace net {

// One for the process, never freed.
GProxyResolver* proxy_resolver();

}  // namespace net
