// The embedded interface, served from memory over a scheme of its own and from one origin only.
// The benchmarks' bare view serves it through the same handler, so the two load it alike.
#pragma once

#include <webkit2/webkit2.h>

namespace shell {

inline constexpr const char* UI_SCHEME = "vorn";
inline constexpr const char* UI_ORIGIN = "vorn://localhost/";

// The scheme's request handler: the interface's file at the request's path, or "Not Found".
void serve_embedded(WebKitURISchemeRequest* request, gpointer);

}  // namespace shell
